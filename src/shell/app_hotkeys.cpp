// Global hotkeys of the shell. A hotkey only posts its event; poll() performs it.
#include <QGuiApplication>

#include "app/log.h"
#include "shell/app_shell.h"
#include "ui/hotkey_mapping.h"
#include "app/hotkey_text.h"

namespace orvik {

namespace {
// The names a desktop's list of our shortcuts shows.
std::string hotkey_description(const std::string& kind) {
  if (kind == "solve") return "Решить";
  if (kind == "panel" || kind == "panel_open") return "Настройки";
  if (kind == "hide_marks") return "Убрать подсветку";
  if (kind == "toggle_status") return "Показать / скрыть карточку";
  if (kind == "wrong") return "Ответ неверный";
  return kind;
}
}  // namespace

void App::start_hotkeys() {
  stop_hotkeys();
  hotkeys_state_.clear();
  const bool x11 = desktop->name() == "x11";
  if (!x11 && services_.hotkeys.empty()) {
    // The desktop binds keys to commands itself; the commands reach this copy.
    set_status_visible(true);
    set_status("⚠ Этот рабочий стол не даёт программам своих горячих клавиш.\n"
               "Назначьте клавишу на команду «orvik-solver --solve» в настройках клавиатуры рабочего стола "
               "(все команды — в настройках, страница «Клавиши»).");
    return;
  }
  // Key grabs on a Wayland session's X11 compatibility server only see keys typed into X11
  // windows: hotkeys would seem to work and then not. Say so instead.
  if (x11 && QGuiApplication::platformName() != "xcb") {
    set_status_visible(true);
    set_status("⚠ Горячие клавиши работают только в сеансе X11.\n"
               "Назначьте клавишу на команду «orvik-solver --solve» в настройках клавиатуры рабочего стола "
               "(orvik-solver --help — все команды). Двойной клик по этому окну — тоже решить, правый — настройки.");
    return;
  }

  std::vector<HotkeyBinding> bindings;
  for (const auto& [text, kind] : hotkey_mapping(*cfg)) {
    ParsedHotkey p = parse_hotkey(text);
    // The queue, not the shell, is captured: a listener thread may outlive this object.
    bindings.push_back({text, {p.mods.begin(), p.mods.end()}, p.key, [queue = q, kind = kind] { queue->post(kind); },
                        kind, hotkey_description(kind)});
  }
  try {
    hotkeys = desktop->register_hotkeys(bindings);
    hotkeys_state_ = services_.hotkeys;
    log("Горячие клавиши включены" + (x11 ? std::string() : " (" + services_.hotkeys + ")"));
  } catch (const std::exception& e) {
    // All or nothing: until the next successful start no configured hotkey works.
    set_status(std::string("❌ Неверная горячая клавиша: ") + e.what());
  }

  if (!combo_listener) {
    try {
      combo_listener = desktop->watch_settings_combo([queue = q] { queue->post("panel_open"); });
    } catch (const std::exception& e) {
      log(std::string("Ctrl+Shift+9 не включён: ") + e.what());
    }
  }
}

void App::stop_hotkeys() {
  if (!hotkeys) return;
  try {
    hotkeys->stop();
  } catch (...) {
    // Quitting goes on whatever the listener does.
  }
  hotkeys.reset();
}

}  // namespace orvik
