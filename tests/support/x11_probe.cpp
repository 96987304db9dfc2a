#include "support/x11_probe.h"

#include <X11/Xatom.h>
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

void x11_click(int x, int y, int button) {
  Conn c;
  if (!c.d) return;
  XTestFakeMotionEvent(c.d, -1, x, y, CurrentTime);
  XSync(c.d, False);
  XTestFakeButtonEvent(c.d, static_cast<unsigned>(button), True, CurrentTime);
  XSync(c.d, False);
  XTestFakeButtonEvent(c.d, static_cast<unsigned>(button), False, CurrentTime);
  XSync(c.d, False);
}

void x11_move_pointer(int x, int y) {
  Conn c;
  if (!c.d) return;
  XTestFakeMotionEvent(c.d, -1, x, y, CurrentTime);
  XSync(c.d, False);
}

unsigned long x11_input_focus() {
  Conn c;
  if (!c.d) return 0;
  Window w = 0;
  int revert = 0;
  XGetInputFocus(c.d, &w, &revert);
  return w;
}

std::vector<QRect> x11_override_redirect_windows(int pid) {
  std::vector<QRect> out;
  Conn c;
  if (!c.d) return out;
  const Atom pid_atom = XInternAtom(c.d, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.d, DefaultRootWindow(c.d), &root, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.d, kids[i], &a) || !a.override_redirect || a.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.d, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && format == 32 && static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      out.emplace_back(a.x, a.y, a.width, a.height);
    }
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return out;
}

}  // namespace orvik::test
