#pragma once
// Keeps the program's own top-level windows (the card and the answer highlight) above every other
// window on X11, a focused fullscreen window included.
//
// Window managers stack a focused fullscreen window in a layer of its own, above "always on top"
// windows, so no hint keeps a managed window over a fullscreen browser everywhere. Our windows are
// therefore override-redirect (the manager neither stacks nor focuses them), and this raises them
// again whenever a managed window has come above them: after a click on the page, or when the
// browser enters or leaves fullscreen.
#include <memory>
#include <vector>

#include "platform/desktop.h"

namespace orvik {

class X11Stacking final : public WindowStacking {
 public:
  // Opens its own display connection on first use; without a display it does nothing.
  X11Stacking();
  ~X11Stacking() override;
  X11Stacking(const X11Stacking&) = delete;
  X11Stacking& operator=(const X11Stacking&) = delete;

  // `windows`: our mapped override-redirect top-level windows, from bottom to top. When a mapped
  // managed window lies above any of them, raises them all in that order and returns true.
  // Other override-redirect windows above ours (menus, drop-down lists, tooltips) are left there.
  bool keep_on_top(const std::vector<unsigned long>& windows) override;

 private:
  struct Connection;
  std::unique_ptr<Connection> c_;
};

}  // namespace orvik
