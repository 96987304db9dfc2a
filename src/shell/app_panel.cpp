// The settings panel's side of the shell.
#include "shell/app_shell.h"
#include "ui/settings_panel.h"

namespace orvik {

void App::toggle_panel() {
  if (panel) {
    QWidget* w = panel.data();
    panel = nullptr;
    panel_status = nullptr;
    w->hide();
    // Deleted later (this may run inside one of its own handlers), and at the latest with the shell,
    // so that none of its timers outlives the shell it points to.
    delete_with_shell(w);
    w->deleteLater();
    return;
  }
  auto* p = new SettingsPanel(*this);
  panel = p;
  panel_status = p->status_label;
  p->show();
  p->raise();
  p->activateWindow();
}

void App::open_panel_on(const std::string& page) {
  if (panel) return;
  panel_page_ = page;
  toggle_panel();
}

void App::close_panel() {
  if (panel) toggle_panel();
}

void App::panel_open() {
  if (!panel) {
    toggle_panel();
    return;
  }
  panel->show();
  panel->raise();
  panel->activateWindow();
  panel->setFocus(Qt::ActiveWindowFocusReason);
}

void App::set_models(const json& names) {
  auto* p = dynamic_cast<SettingsPanel*>(panel.data());
  if (!p || !names.is_array()) return;  // the panel was closed meanwhile
  std::vector<std::string> list;
  for (const auto& n : names)
    if (n.is_string()) list.push_back(n.get<std::string>());
  p->set_models(list);
}

}  // namespace orvik
