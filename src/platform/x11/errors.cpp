#include "platform/x11/errors.h"

#include <atomic>
#include <set>

namespace orvik::x11 {
namespace {
std::mutex g_trap_mu;
std::atomic<Display*> g_trap_dpy{nullptr};
std::atomic<int> g_trap_error{0};
std::atomic<XErrorHandler> g_prev_handler{nullptr};

int on_error(Display* dpy, XErrorEvent* e) {
  if (dpy == g_trap_dpy.load()) {
    int none = 0;
    g_trap_error.compare_exchange_strong(none, e->error_code);
    return 0;
  }
  const XErrorHandler prev = g_prev_handler.load();
  return prev ? prev(dpy, e) : 0;
}

std::mutex g_io_mu;
std::set<Display*> g_surviving;
XIOErrorHandler g_prev_io_handler = nullptr;

// Xlib's default handler prints and exits by itself; for our connections return instead, and the
// connection's own exit handler (which does nothing) runs next.
int on_io_error(Display* dpy) {
  XIOErrorHandler prev = nullptr;
  {
    std::lock_guard lk(g_io_mu);
    if (g_surviving.count(dpy)) return 0;
    prev = g_prev_io_handler;
  }
  return prev ? prev(dpy) : 0;
}

void ignore_io_exit(Display*, void*) {}
}  // namespace

ErrorTrap::ErrorTrap(Display* dpy) : lock_(g_trap_mu), dpy_(dpy) {
  XSync(dpy_, False);  // earlier requests' errors are not ours to claim
  g_trap_error = 0;
  g_trap_dpy = dpy_;
  g_prev_handler = XSetErrorHandler(on_error);
}

ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  XSetErrorHandler(g_prev_handler.load());
  g_trap_dpy = nullptr;
}

int ErrorTrap::sync() {
  XSync(dpy_, False);
  return g_trap_error.exchange(0);
}

void survive_io_errors(Display* dpy) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    std::lock_guard lk(g_io_mu);
    g_prev_io_handler = XSetIOErrorHandler(on_io_error);
  });
  {
    std::lock_guard lk(g_io_mu);
    g_surviving.insert(dpy);
  }
  XSetIOErrorExitHandler(dpy, ignore_io_exit, nullptr);
}

void close_display(Display* dpy) {
  {
    std::lock_guard lk(g_io_mu);
    g_surviving.erase(dpy);
  }
  XCloseDisplay(dpy);
}

}  // namespace orvik::x11
