#pragma once
// The Wayland backend: screen capture, hotkeys and clicks through the desktop portals
// (xdg-desktop-portal over the session bus); window stacking through the X11 compatibility
// server, where our windows live.
#include <memory>

#include "platform/desktop.h"

namespace orvik {

std::shared_ptr<Desktop> make_portal_desktop();

}  // namespace orvik
