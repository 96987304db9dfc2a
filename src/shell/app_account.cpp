// Sign-in, sign-out and the hosted service's account on the interface thread, and the
// background warm-up and account refresh that report to it through ui_queue.
#include "app/log.h"
#include "shell/app_shell.h"
#include "build_info.h"
#include "model/account.h"
#include "model/hosted.h"
#include "app/hotkey_text.h"
#include "ui/login_window.h"
#include "ui/settings_panel.h"
#include "ui/status_card.h"

namespace orvik {

void App::warm_up() {
  // Runs on its own detached thread: hold the shared objects, not the shell.
  ConfigPtr c = cfg;
  UiQueuePtr queue = q;
  run_warm_up(c, queue);
}

void App::refresh_account() {
  ConfigPtr c = cfg;
  UiQueuePtr queue = q;
  orvik::refresh_account(c, queue);
}

void App::on_account(const json&) {
  card->show(CardState::Idle, "Готов к работе",
             "Наведите курсор на вопрос и нажмите " + hk_label(cfg->str("hotkey_solve", "<f8>")) + ".");
  account_changed();
}

void App::show_login(const std::string& message) {
  if (auto* w = dynamic_cast<LoginWindow*>(login.data())) {
    w->show();
    w->raise();
    w->activateWindow();
    if (!message.empty()) w->say(message, true);
    return;
  }
  login = new LoginWindow(*this, message);
}

void App::login_closed(QWidget* window) {
  if (login == window) login = nullptr;
}

void App::login_err(const std::string& message) {
  if (auto* w = dynamic_cast<LoginWindow*>(login.data())) w->say(message, true);
}

void App::login_ok(const std::string& key, const json& data) {
  const json api = data.is_object() ? data.value("api", json()) : json();
  cfg->update(json{{"provider", "orvik"},
                   {"orvik_key", key},
                   {"orvik_proto", api.is_null() ? std::string("responses") : json_text(api)}});
  cfg->save();
  if (login) login->close();
  set_status_visible(true);
  const json name = data.is_object() ? data.value("name", json()) : json();
  const std::string who = name.is_string() ? name.get<std::string>() : "";
  card->show(CardState::Info, "Вход выполнен" + (who.empty() ? std::string() : ", " + who),
             "Наведите курсор на вопрос и нажмите " + hk_label(cfg->str("hotkey_solve", "<f8>")) +
                 ". Запросы можно заработать на " + build::kSite + " и в беседе.");
  account_changed();
}

void App::account_changed() {
  if (auto* p = dynamic_cast<SettingsPanel*>(panel.data())) p->build_account_page();
}

void App::no_balance(const std::string&) {
  // The solve worker has already logged the service's message; the card explains what to do.
  card->show(CardState::Warn, "Запросы закончились",
             std::string("Заработайте ещё: решайте задачи в тренажёрах на ") + build::kSite +
                 ", общайтесь в беседе. Баланс и ключ — в боте: /solver. Вопросы из базы ответов по-прежнему бесплатны.");
  set_panel_status("⚠ Запросы закончились");
}

void App::logout() {
  cfg->set("orvik_key", "");
  cfg->save();
  ACCOUNT.sign_out();
  account_changed();
  show_login("");
}

}  // namespace orvik
