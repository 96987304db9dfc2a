/*
 * Sets the X server's layouts through setxkbmap and locks the active group over a short-lived
 * connection; without a display, lock_group does nothing.
 */
#include "support/xkb_group.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace orvik::test {

bool use_us_ru_layouts() { return std::system("setxkbmap -layout us,ru") == 0; }

void lock_group(int group) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace orvik::test
