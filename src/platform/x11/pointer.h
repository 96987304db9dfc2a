#pragma once
// The pointer on X11: XQueryPointer to read it, XTest to move it and press buttons. Each object
// owns its own display connection, so it can be used from the solve worker.
#include <memory>

#include "platform/desktop.h"

namespace orvik {

// Opens the display named by DISPLAY; throws std::runtime_error when there is none.
std::unique_ptr<PointerControl> make_x11_pointer();

}  // namespace orvik
