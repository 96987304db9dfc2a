#include "support/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvik::test {

namespace {
struct Conn {
  Display* d = XOpenDisplay(nullptr);
  ~Conn() {
    if (d) XCloseDisplay(d);
  }
};
}  // namespace

QRect x11_window_geometry(unsigned long window) {
  Conn c;
  if (!c.d) return {};
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.d, window, &a)) return {};
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(c.d, window, DefaultRootWindow(c.d), 0, 0, &x, &y, &child);
  return QRect(x, y, a.width, a.height);
}

void x11_click(int x, int y) {
  Conn c;
  if (!c.d) return;
  XTestFakeMotionEvent(c.d, -1, x, y, CurrentTime);
  XSync(c.d, False);
  XTestFakeButtonEvent(c.d, 1, True, CurrentTime);
  XSync(c.d, False);
  XTestFakeButtonEvent(c.d, 1, False, CurrentTime);
  XSync(c.d, False);
}

}  // namespace orvik::test
