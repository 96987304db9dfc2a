#pragma once
// Claiming X protocol errors of one display connection for a stretch of code.
// Internal to src/platform: includes Xlib.
#include <X11/Xlib.h>

#include <mutex>

namespace orvik::x11 {

// While alive, protocol errors of `dpy` are recorded instead of going to the process-wide
// handler; errors of other connections still go there. Xlib's handler is global to the process,
// so traps are serialised. Errors arrive asynchronously: sync() makes the round trip that flushes
// them out before reading, otherwise a late BadAccess would slip past unnoticed.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Round trip, then the first error code seen since the last sync() (0 for none), and forget it.
  int sync();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* dpy_;
};

// Keeps a lost server connection from ending the process: Xlib would otherwise exit() from
// whichever thread noticed. Other connections keep Xlib's usual handling. The connection is
// unusable afterwards; its owner just stops (and never closes it).
void survive_io_errors(Display* dpy);
// Closes a connection given to survive_io_errors.
void close_display(Display* dpy);

}  // namespace orvik::x11
