#include "platform/x11/stacking.h"

#include <X11/Xlib.h>

#include <algorithm>

#include "platform/x11/errors.h"

namespace orvik {

struct X11Stacking::Connection {
  Display* d = nullptr;
  bool tried = false;
  ~Connection() {
    if (d) x11::close_display(d);
  }
};

X11Stacking::X11Stacking() : c_(std::make_unique<Connection>()) {}
X11Stacking::~X11Stacking() = default;

bool X11Stacking::keep_on_top(const std::vector<unsigned long>& windows) {
  if (windows.empty()) return false;
  if (!c_->tried) {
    c_->tried = true;
    c_->d = XOpenDisplay(nullptr);
    if (c_->d) x11::survive_io_errors(c_->d);
  }
  Display* d = c_->d;
  if (!d) return false;

  Window root_ret = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) return false;
  const std::vector<Window> stack(kids, kids + n);  // bottom to top
  if (kids) XFree(kids);

  // The lowest of our windows in the stack; everything above it is looked at.
  size_t lowest = stack.size();
  for (size_t i = 0; i < stack.size(); ++i)
    if (std::find(windows.begin(), windows.end(), stack[i]) != windows.end()) {
      lowest = i;
      break;
    }
  if (lowest == stack.size()) return false;  // none of them is a top-level window (yet)

  bool covered = false;
  {
    // A window may vanish between the query and the look at it: its BadWindow is no failure.
    x11::ErrorTrap trap(d);
    for (size_t i = lowest + 1; i < stack.size() && !covered; ++i) {
      if (std::find(windows.begin(), windows.end(), stack[i]) != windows.end()) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, stack[i], &a)) continue;
      covered = a.map_state == IsViewable && !a.override_redirect && a.c_class == InputOutput;
    }
  }
  // Ours out of order among themselves (a highlight over the card) counts too.
  for (size_t i = 0, last = 0; i < windows.size() && !covered; ++i) {
    const auto it = std::find(stack.begin(), stack.end(), windows[i]);
    if (it == stack.end()) continue;  // not on the screen
    const size_t at = static_cast<size_t>(it - stack.begin());
    covered = at < last;
    last = at;
  }
  if (!covered) return false;

  x11::ErrorTrap trap(d);
  for (Window w : windows) XRaiseWindow(d, w);
  trap.sync();
  return true;
}

}  // namespace orvik
