#pragma once
// The X11 backend of the desktop services: XRandR and XShm capture, XTest pointer, key grabs and
// XInput2 raw keys, each with its own display connection.
#include <memory>

#include "platform/desktop.h"

namespace orvik {

std::shared_ptr<Desktop> make_x11_desktop();

}  // namespace orvik
