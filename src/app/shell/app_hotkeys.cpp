// Global hotkeys of the shell.
#include "app/shell/app_shell.h"

namespace orvik {

void App::start_hotkeys() {}

void App::stop_hotkeys() {}

}  // namespace orvik
