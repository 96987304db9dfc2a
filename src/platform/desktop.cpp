#include "platform/desktop.h"

#include "platform/x11/desktop.h"

namespace orvik {

std::shared_ptr<Desktop> make_desktop() {
  // X11 is the one backend so far; each service reports the missing X server when it is used.
  // Another backend adds its folder beside x11/ and its branch here, decided by the session
  // (WAYLAND_DISPLAY, XDG_SESSION_TYPE).
  return make_x11_desktop();
}

}  // namespace orvik
