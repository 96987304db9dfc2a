#include "platform/x11/pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvik {
namespace {

class X11Pointer final : public PointerControl {
 public:
  X11Pointer() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("нет соединения с X-сервером");
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) {
      XCloseDisplay(dpy_);
      throw std::runtime_error("X-сервер без расширения XTEST");
    }
  }
  ~X11Pointer() override { XCloseDisplay(dpy_); }

  std::optional<std::pair<int, int>> position() override {
    Window root_ret, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return std::make_pair(rx, ry);
  }

  void set_position(int x, int y) override {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
  }

  void press(int button) override {
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), True, CurrentTime);
    XSync(dpy_, False);
  }

  void release(int button) override {
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(dpy_, False);
  }

  void wait_modifiers_released(double max_seconds) override {
    static const KeySym mods[] = {XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L,
                                  XK_Alt_R,     XK_Super_L,   XK_Super_R, XK_Meta_L,  XK_Meta_R};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_seconds);
    while (std::chrono::steady_clock::now() < end) {
      char keys[32];
      XQueryKeymap(dpy_, keys);
      bool held = false;
      for (KeySym ks : mods) {
        const KeyCode kc = XKeysymToKeycode(dpy_, ks);
        if (kc && (keys[kc / 8] & (1 << (kc % 8)))) held = true;
      }
      if (!held) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Display* dpy_;
};

}  // namespace

std::unique_ptr<PointerControl> make_x11_pointer() { return std::make_unique<X11Pointer>(); }

}  // namespace orvik
