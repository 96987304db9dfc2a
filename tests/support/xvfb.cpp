#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvik::test {
namespace {
pid_t g_xvfb = -1;
pid_t g_wm = -1;
std::string g_display;

// Whether a window manager has announced itself on the root window (EWMH: the property names a
// child window that carries the same property).
bool wm_ready() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                     &after, &data) == Success &&
                  data && items == 1;
  if (data) XFree(data);
  XCloseDisplay(d);
  return ok;
}

void stop_all() {
  if (g_wm > 0) ::kill(g_wm, SIGTERM);
  if (g_xvfb > 0) {
    ::kill(g_xvfb, SIGTERM);
    ::waitpid(g_xvfb, nullptr, 0);
  }
}
}  // namespace

std::string ensure_xvfb(const std::string& screen) {
  if (!g_display.empty()) return g_display;
  int p[2];
  if (::pipe(p) != 0) throw std::runtime_error("pipe");
  g_xvfb = ::fork();
  if (g_xvfb == 0) {
    ::close(p[0]);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    const std::string fd = std::to_string(p[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             "-dpi", "96", "+extension", "RANDR", "+extension", "XTEST", "+extension", "XInputExtension", "-ac",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  std::string num;
  char c;
  pollfd pf{p[0], POLLIN, 0};
  while (::poll(&pf, 1, 15000) == 1 && ::read(p[0], &c, 1) == 1 && c != '\n') num += c;
  ::close(p[0]);
  if (num.empty()) throw std::runtime_error("Xvfb did not start");
  g_display = ":" + num;
  ::setenv("DISPLAY", g_display.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  std::atexit(stop_all);
  return g_display;
}

void ensure_window_manager() {
  ensure_xvfb();
  if (g_wm > 0) return;
  g_wm = ::fork();
  if (g_wm == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Windows mapped before the manager runs get reparented under it later, which takes their
  // keyboard focus away again; so wait until it has really taken over the screen.
  for (int i = 0; i < 1500 && !wm_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!wm_ready()) throw std::runtime_error("openbox did not start");
}

}  // namespace orvik::test
