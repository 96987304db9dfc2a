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
#include <vector>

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

std::string window_manager_name() {
  const char* wm = std::getenv("ORVIK_TEST_WM");
  return wm && *wm ? wm : "openbox";
}

void ensure_window_manager() {
  ensure_xvfb();
  if (g_wm > 0) return;
  const std::string wm = window_manager_name();
  std::vector<std::string> argv;
  if (wm == "openbox") {
    argv = {"openbox"};
  } else if (wm == "xfwm4") {
    // Xfce's default: the manager composites the screen itself. It reads its settings through
    // xfconf, which lives on a session bus of its own here.
    argv = {"dbus-run-session", "--", "xfwm4", "--compositor=on", "--sm-client-disable"};
  } else if (wm == "metacity") {
    // GNOME's X11 family; its settings come from GSettings, here without a dconf daemon.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    argv = {"metacity", "--sm-disable"};
  } else if (wm == "i3") {
    // A tiling manager with no bar and no first-start wizard: a configuration of our own.
    static std::string config;
    if (config.empty()) {
      char name[] = "/tmp/orvik-i3-XXXXXX";
      const int fd = ::mkstemp(name);
      if (fd < 0) throw std::runtime_error("i3 configuration");
      const std::string text = "# i3 config file (v4)\nfont pango:DejaVu Sans 10\nfocus_follows_mouse no\n";
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("i3 configuration");
      ::close(fd);
      config = name;
    }
    argv = {"i3", "-c", config};
  } else {
    throw std::runtime_error("unknown ORVIK_TEST_WM: " + wm);
  }
  g_wm = ::fork();
  if (g_wm == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Windows mapped before the manager runs get reparented under it later, which takes their
  // keyboard focus away again; so wait until it has really taken over the screen.
  for (int i = 0; i < 1500 && !wm_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!wm_ready()) throw std::runtime_error(wm + " did not start");
}

}  // namespace orvik::test
