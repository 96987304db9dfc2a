#include "platform/x11/raw_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "platform/x11/errors.h"

namespace orvik {

namespace {
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string key_name(Display* dpy, unsigned keycode) {
  const KeySym ks = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 0);
  const char* raw = ks == NoSymbol ? nullptr : XKeysymToString(ks);
  std::string name = raw ? raw : "";
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (starts_with(name, "control")) name = "ctrl" + name.substr(7);
  return name;
}
}  // namespace

bool ComboTracker::press(const std::string& name) {
  if (starts_with(name, "ctrl")) held_.insert("ctrl");
  else if (starts_with(name, "shift")) held_.insert("shift");
  else if (name == "9") return held_.count("ctrl") && held_.count("shift");
  return false;
}

void ComboTracker::release(const std::string& name) {
  if (starts_with(name, "ctrl")) held_.erase("ctrl");
  else if (starts_with(name, "shift")) held_.erase("shift");
  else held_.erase(name);
}

struct X11RawKeys::State {
  Display* dpy = nullptr;
  int xi_opcode = 0;
  int wake[2] = {-1, -1};
  Callback on_key;
  std::promise<void> done;

  ~State() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  static void run(const std::shared_ptr<State>& st);
};

void X11RawKeys::State::run(const std::shared_ptr<State>& st) {
  Display* dpy = st->dpy;
  const int xfd = ConnectionNumber(dpy);
  bool lost = false;
  while (!lost) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != st->xi_opcode || !XGetEventData(dpy, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const unsigned kc = static_cast<unsigned>(raw->detail);
        try {
          st->on_key(cookie->evtype == XI_RawKeyPress, kc, key_name(dpy, kc));
        } catch (...) {
          // A failing callback must not end the listener.
        }
      }
      XFreeEventData(dpy, cookie);
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {st->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) lost = true;
  }
  if (!lost) x11::close_display(dpy);
  st->dpy = nullptr;
  st->done.set_value();
}

X11RawKeys::X11RawKeys(Callback on_key) {
  auto st = std::make_shared<State>();
  st->on_key = std::move(on_key);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) throw std::runtime_error("нет связи с X-сервером");
  x11::survive_io_errors(dpy);
  struct Closer {
    Display* dpy;
    ~Closer() {
      if (dpy) x11::close_display(dpy);
    }
  } closer{dpy};

  int event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &st->xi_opcode, &event, &error))
    throw std::runtime_error("X-сервер без расширения XInput");
  int major = 2, minor = 1;  // raw events regardless of grabs need 2.1
  if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    throw std::runtime_error("X-сервер поддерживает XInput только версии " + std::to_string(major) + "." +
                             std::to_string(minor) + ", нужна 2.1");

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  {
    x11::ErrorTrap trap(dpy);
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    if (const int err = trap.sync())
      throw std::runtime_error("X-сервер отклонил подписку на события клавиатуры (ошибка " + std::to_string(err) + ")");
  }
  if (::pipe2(st->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("не удалось создать канал пробуждения");

  st->dpy = dpy;
  closer.dpy = nullptr;  // the listener owns the connection from here on
  std::thread([st] { State::run(st); }).detach();
  st_ = std::move(st);
}

X11RawKeys::~X11RawKeys() { stop(); }

void X11RawKeys::stop() {
  if (!st_) return;
  auto st = std::move(st_);
  auto done = st->done.get_future();
  const char b = 1;
  const ssize_t w = ::write(st->wake[1], &b, 1);
  static_cast<void>(w);
  done.wait_for(std::chrono::seconds(2));
}

X11RawKeys::Callback settings_combo_callback(std::function<void()> on_combo) {
  return [tracker = ComboTracker{}, on_combo = std::move(on_combo)](bool pressed, unsigned, const std::string& name) mutable {
    if (!pressed) tracker.release(name);
    else if (tracker.press(name) && on_combo) on_combo();
  };
}

std::unique_ptr<X11RawKeys> listen_settings_combo(std::function<void()> on_combo) {
  return std::make_unique<X11RawKeys>(settings_combo_callback(std::move(on_combo)));
}

}  // namespace orvik
