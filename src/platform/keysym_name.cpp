#include "platform/keysym_name.h"

// Only libX11's table of key symbol names is used here; no display connection is made.
#include <X11/Xlib.h>

namespace orvik {

std::string keysym_name(unsigned long keysym) {
  if (keysym == 0) return "";
  const char* name = XKeysymToString(static_cast<KeySym>(keysym));
  return name ? name : "";
}

}  // namespace orvik
