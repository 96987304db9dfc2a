/*
 * Asks the X server directly about windows and focus, and feeds it pointer events through XTest.
 * Each public query or action opens its own connection and closes it on return, so nothing depends
 * on Qt's connection or its cached state. Without a display they return an empty or zero result,
 * or do nothing. Window ids are the common currency: one function's ids can be passed to another.
 */
#include "support/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvik::test {

namespace {
// Owns one connection for a scope. d is null when the display cannot be opened, so users check it
// first.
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
  // The attributes give a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own (0, 0) to the root gives screen coordinates.
  XTranslateCoordinates(c.d, window, DefaultRootWindow(c.d), 0, 0, &x, &y, &child);
  return QRect(x, y, a.width, a.height);
}

void x11_click(int x, int y, int button) {
  Conn c;
  if (!c.d) return;
  XTestFakeMotionEvent(c.d, -1, x, y, CurrentTime);
  // Waits until the server has processed the motion, so the press happens at the new position.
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

namespace {
struct OrWindow {
  unsigned long id;
  QRect rect;
};

// Lists only direct children of the root, so the positions in their attributes already are root
// coordinates.
std::vector<OrWindow> override_redirect_list(int pid) {
  std::vector<OrWindow> out;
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
    // Xlib returns format 32 items as C longs, whatever the size of a long, so the value is read
    // through unsigned long.
    if (XGetWindowProperty(c.d, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && format == 32 && static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      out.push_back({kids[i], QRect(a.x, a.y, a.width, a.height)});
    }
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return out;
}

// The child of the root window that holds `w`, and its place in the stacking order (-1: none).
int stack_index(Display* d, Window w) {
  Window root = DefaultRootWindow(d);
  // Climbs from the window to its ancestor directly under the root, at most 16 levels. A parent of
  // 0 means w is a root window itself, which has no place in the order.
  for (int depth = 0; depth < 16; ++depth) {
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &r, &parent, &kids, &n)) return -1;
    if (kids) XFree(kids);
    if (parent == root) break;
    if (parent == 0) return -1;
    w = parent;
  }
  Window r = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return -1;
  int at = -1;
  // XQueryTree lists children from bottom to top, so a higher index is nearer the viewer.
  for (unsigned i = 0; i < n; ++i)
    if (kids[i] == w) at = static_cast<int>(i);
  if (kids) XFree(kids);
  return at;
}
}  // namespace

std::vector<QRect> x11_override_redirect_windows(int pid, const std::vector<unsigned long>& except) {
  std::vector<QRect> out;
  for (const auto& w : override_redirect_list(pid))
    if (std::find(except.begin(), except.end(), w.id) == except.end()) out.push_back(w.rect);
  return out;
}

std::vector<unsigned long> x11_override_redirect_ids(int pid) {
  std::vector<unsigned long> out;
  for (const auto& w : override_redirect_list(pid)) out.push_back(w.id);
  return out;
}

bool x11_stacked_above(unsigned long upper, unsigned long lower) {
  Conn c;
  if (!c.d) return false;
  const int u = stack_index(c.d, upper), l = stack_index(c.d, lower);
  // Two windows inside the same top-level window get equal indexes, and neither is above the
  // other.
  return u >= 0 && l >= 0 && u > l;
}

void x11_drag(int x0, int y0, int x1, int y1) {
  Conn c;
  if (!c.d) return;
  XTestFakeMotionEvent(c.d, -1, x0, y0, CurrentTime);
  XSync(c.d, False);
  XTestFakeButtonEvent(c.d, 1, True, CurrentTime);
  XSync(c.d, False);
  for (int i = 1; i <= 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    // Multiplying before dividing makes the tenth step land exactly on the target: from 100 to 200
    // the steps are 110, 120 and so on up to 200.
    XTestFakeMotionEvent(c.d, -1, x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10, CurrentTime);
    XSync(c.d, False);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(c.d, 1, False, CurrentTime);
  XSync(c.d, False);
}

}  // namespace orvik::test
