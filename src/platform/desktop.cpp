#include "platform/desktop.h"

#include <cstdlib>

#include "platform/portal/desktop.h"
#include "platform/portal/session.h"
#include "platform/x11/desktop.h"

namespace orvik {

namespace {
const char* env(const char* name) { return std::getenv(name); }
}  // namespace

bool wayland_session() { return is_wayland_session(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY")); }

void prefer_x11_windows() {
  if (wayland_session() && wants_x11_windows(env("QT_QPA_PLATFORM"), env("DISPLAY"))) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

std::shared_ptr<Desktop> make_desktop() {
  // A Wayland session gives an X server (XWayland) to X11 programs too, but there it sees only
  // X11 windows: a capture of the browser comes back black and key grabs miss every key typed
  // into a Wayland window. The desktop portals serve the whole session.
  if (wayland_session()) return make_portal_desktop();
  return make_x11_desktop();
}

std::string describe_services(const std::string& name, const DesktopServices& s) {
  const auto or_none = [](const std::string& v, const char* none) { return v.empty() ? std::string(none) : v; };
  return name + ": снимок экрана — " + or_none(s.capture, "нет") + ", горячие клавиши — " +
         or_none(s.hotkeys, "в настройках рабочего стола") + ", указатель — " + or_none(s.pointer, "нет") +
         ", клики — " + or_none(s.clicking, "нет");
}

}  // namespace orvik
