#include "platform/x11/hotkeys.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "platform/x11/errors.h"

namespace orvik {

namespace {
using KeyCombo = std::pair<unsigned, unsigned>;  // keycode, modifier state

// The modifier bit that holds `ks` in the server's modifier map, or 0.
unsigned modifier_bit(Display* dpy, XModifierKeymap* map, KeySym ks) {
  const KeyCode kc = XKeysymToKeycode(dpy, ks);
  if (!kc || !map) return 0;
  for (int mod = 0; mod < 8; ++mod)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[mod * map->max_keypermod + i] == kc) return 1u << mod;
  return 0;
}

struct Modifiers {
  unsigned alt = Mod1Mask, super = Mod4Mask;
  std::vector<unsigned> lock_states;  // every combination of Caps, Num and Scroll Lock, 0 first
};

// Which bits the lock keys, Alt and Super sit on differs between keymaps (Num Lock is usually
// Mod2, Scroll Lock often none at all), so ask the server instead of assuming.
Modifiers read_modifiers(Display* dpy) {
  Modifiers m;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (unsigned b = modifier_bit(dpy, map, XK_Alt_L)) m.alt = b;
  else if ((b = modifier_bit(dpy, map, XK_Meta_L))) m.alt = b;
  if (unsigned b = modifier_bit(dpy, map, XK_Super_L)) m.super = b;
  else if ((b = modifier_bit(dpy, map, XK_Super_R))) m.super = b;
  const unsigned held = ShiftMask | ControlMask | m.alt | m.super;
  std::vector<unsigned> locks{LockMask};
  for (KeySym ks : {XK_Num_Lock, XK_Scroll_Lock}) {
    const unsigned b = modifier_bit(dpy, map, ks);
    if (b && !(b & held)) locks.push_back(b);
  }
  if (map) XFreeModifiermap(map);
  std::set<unsigned> states;
  for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
    unsigned s = 0;
    for (size_t i = 0; i < locks.size(); ++i)
      if (subset & (1u << i)) s |= locks[i];
    states.insert(s);
  }
  m.lock_states.assign(states.begin(), states.end());
  return m;
}

// The keysyms a key name may arrive as, in order of preference; empty for an unknown name.
std::vector<KeySym> keysyms_of(const std::string& key) {
  if (key == "space") return {XK_space};
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return {static_cast<KeySym>(XK_a + (key[0] - 'a'))};
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return {static_cast<KeySym>(XK_0 + (key[0] - '0'))};
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' && key.find_first_not_of("0123456789", 1) == std::string::npos) {
    const int n = std::stoi(key.substr(1));
    // PC keymaps give the F13-F15 keys launcher symbols rather than F13-F15.
    if (n == 13) return {XK_F13, XF86XK_Tools};
    if (n == 14) return {XK_F14, XF86XK_Launch5};
    if (n == 15) return {XK_F15, XF86XK_Launch6};
    if (n >= 1 && n <= 12) return {static_cast<KeySym>(XK_F1 + (n - 1))};
  }
  return {};
}

std::string quoted(const std::string& s) { return "«" + s + "»"; }
}  // namespace

struct X11Hotkeys::State {
  Display* dpy = nullptr;
  int wake[2] = {-1, -1};
  std::map<KeyCombo, std::function<void()>> keys;
  std::vector<KeyCombo> grabs;  // every grab made, lock combinations included
  unsigned relevant = 0;        // Shift, Control, Alt, Super: the bits that tell hotkeys apart
  bool detectable_repeat = false;
  std::promise<void> done;

  ~State() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void ungrab_all() {
    const Window root = DefaultRootWindow(dpy);
    for (const auto& [kc, mods] : grabs) XUngrabKey(dpy, static_cast<int>(kc), mods, root);
    grabs.clear();
    XSync(dpy, False);
  }

  void fire(unsigned keycode, unsigned state) {
    const auto it = keys.find({keycode, state & relevant});
    if (it == keys.end() || !it->second) return;
    try {
      it->second();
    } catch (...) {
      // A hotkey's action must not end the listener.
    }
  }

  static void run(const std::shared_ptr<State>& st);
};

void X11Hotkeys::State::run(const std::shared_ptr<State>& st) {
  Display* dpy = st->dpy;
  const int xfd = ConnectionNumber(dpy);
  // Auto-repeat shows up as further presses of a key we already saw go down. The grab that the
  // first press activated ends with that key's release; releases of keys pressed meanwhile then
  // go elsewhere, so everything is forgotten at that point.
  std::set<unsigned> down;
  unsigned activator = 0;
  bool lost = false;
  while (!lost) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      const unsigned kc = ev.xkey.keycode;
      if (ev.type == KeyPress) {
        if (down.empty()) activator = kc;
        if (down.insert(kc).second) st->fire(kc, ev.xkey.state);
      } else if (ev.type == KeyRelease) {
        if (!st->detectable_repeat && XPending(dpy) > 0) {
          // Without detectable auto-repeat the server sends a release and a press with the same
          // timestamp for each repeat: skip the pair.
          XEvent next;
          XPeekEvent(dpy, &next);
          if (next.type == KeyPress && next.xkey.keycode == kc && next.xkey.time == ev.xkey.time) continue;
        }
        if (kc == activator) down.clear();
        else down.erase(kc);
      }
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {st->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) lost = true;
  }
  // A lost connection is left alone: any call on it would only report the loss again.
  if (!lost) {
    st->ungrab_all();
    x11::close_display(dpy);
  }
  st->dpy = nullptr;
  st->done.set_value();
}

X11Hotkeys::X11Hotkeys(const std::vector<HotkeyBinding>& bindings) {
  auto st = std::make_shared<State>();
  st->dpy = XOpenDisplay(nullptr);
  if (!st->dpy) throw HotkeyError("нет связи с X-сервером");
  x11::survive_io_errors(st->dpy);
  // Until the listener owns the connection, a failure closes it (and its grabs go with it).
  struct Closer {
    Display* dpy;
    ~Closer() {
      if (dpy) x11::close_display(dpy);
    }
  } closer{st->dpy};

  const Modifiers mods = read_modifiers(st->dpy);
  st->relevant = ShiftMask | ControlMask | mods.alt | mods.super;

  // Resolve every text first: nothing is grabbed unless all of them are understood.
  std::vector<std::pair<KeyCombo, std::string>> order;  // distinct combinations, first text naming each
  for (const auto& b : bindings) {
    // "<ctrl>+" parses as the key ctrl: a modifier alone names no key.
    if (b.key.empty() || b.key == "ctrl" || b.key == "shift" || b.key == "alt" || b.key == "cmd")
      throw HotkeyError(quoted(b.text) + " — не указана клавиша");
    const std::vector<KeySym> syms = keysyms_of(b.key);
    if (syms.empty()) throw HotkeyError(quoted(b.text) + " — неизвестная клавиша " + quoted(b.key));
    KeyCode kc = 0;
    for (KeySym ks : syms)
      if (!kc) kc = XKeysymToKeycode(st->dpy, ks);
    if (!kc) throw HotkeyError(quoted(b.text) + " — клавиши " + quoted(b.key) + " нет в раскладке");
    unsigned state = 0;
    for (const auto& m : b.mods) {
      if (m == "ctrl") state |= ControlMask;
      else if (m == "shift") state |= ShiftMask;
      else if (m == "alt") state |= mods.alt;
      else if (m == "cmd") state |= mods.super;
      else throw HotkeyError(quoted(b.text) + " — неизвестный модификатор " + quoted(m));
    }
    const KeyCombo combo{kc, state};
    if (!st->keys.count(combo)) order.emplace_back(combo, b.text);
    st->keys[combo] = b.fire;
  }

  const Window root = DefaultRootWindow(st->dpy);
  {
    x11::ErrorTrap trap(st->dpy);
    for (const auto& [combo, text] : order) {
      for (unsigned lock : mods.lock_states) {
        XGrabKey(st->dpy, static_cast<int>(combo.first), combo.second | lock, root, False, GrabModeAsync, GrabModeAsync);
        st->grabs.emplace_back(combo.first, combo.second | lock);
      }
      if (const int err = trap.sync()) {
        st->ungrab_all();
        if (err == BadAccess) throw HotkeyError(quoted(text) + " — эту клавишу уже заняла другая программа");
        throw HotkeyError(quoted(text) + " — X-сервер отклонил захват клавиши (ошибка " + std::to_string(err) + ")");
      }
    }
  }

  Bool supported = False;
  XkbSetDetectableAutoRepeat(st->dpy, True, &supported);
  st->detectable_repeat = supported;

  if (::pipe2(st->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    st->ungrab_all();
    throw HotkeyError("не удалось запустить поток горячих клавиш");
  }
  closer.dpy = nullptr;  // the listener owns the connection from here on
  std::thread([st] { State::run(st); }).detach();
  st_ = st;
}

X11Hotkeys::~X11Hotkeys() { stop(); }

void X11Hotkeys::stop() {
  if (!st_) return;
  auto st = std::move(st_);
  auto done = st->done.get_future();
  const char b = 1;
  const ssize_t w = ::write(st->wake[1], &b, 1);
  static_cast<void>(w);
  // The listener releases the grabs at once; waiting lets a replacement grab the same keys.
  done.wait_for(std::chrono::seconds(2));
}

}  // namespace orvik
