// The settings panel's side of the shell.
#include "app/shell/app_shell.h"

namespace orvik {

void App::toggle_panel() {}

void App::panel_open() {}

void App::_set_models(const json&) {}

}  // namespace orvik
