#include "platform/x11/keysym.h"

#include <X11/Xlib.h>

namespace orvik {

std::string x11_keysym_name(unsigned long keysym) {
  if (keysym == 0) return "";
  const char* name = XKeysymToString(static_cast<KeySym>(keysym));
  return name ? name : "";
}

}  // namespace orvik
