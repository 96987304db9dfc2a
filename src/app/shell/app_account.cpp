// Sign-in, sign-out and the hosted service's account on the interface thread.
#include "app/log.h"
#include "app/shell/app_shell.h"
#include "ui/hotkey_spec.h"
#include "ui/status_card.h"

namespace orvik {

void App::warm_up() {}

// The account data is not used. The hotkey is read from the configuration on each call, so the
// hint follows a changed setting the next time it is shown; the default "<f8>" reads as F8.
void App::on_account(const json&) {
  card->show("idle", "Готов к работе",
             "Наведите курсор на вопрос и нажмите " + hk_label(cfg->str("hotkey_solve", "<f8>")) + ".");
  _account_changed();
}

void App::show_login(const std::string& message) { log("вход: " + message); }

void App::login_err(const std::string&) {}

void App::_login_ok(const std::string&, const json&) {}

void App::_account_changed() {}

void App::_no_balance(const std::string&) {}

void App::logout() {}

}  // namespace orvik
