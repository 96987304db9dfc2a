#pragma once
// What the program needs from a desktop session, one interface a service:
//   ScreenCapture  - the monitor list and the pixels of one monitor
//   PointerControl - pointer position, synthetic motion and button clicks
//   HotkeyListener - global hotkeys (a registration that is live until stopped)
//   WindowStacking - keeping our own windows above the others without taking the focus
//   Desktop        - the session's backend: makes the services above
// The X11 backend lives in platform/x11/, the Wayland one (desktop portals over D-Bus, our windows
// through XWayland) in platform/portal/. make_desktop() picks the backend for the session. Above
// this folder only this header and keysym_name.h are used (scripts/check-layers.sh enforces it).
// Tests use recording doubles (tests/support).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvik {

// A rectangle of the desktop, in desktop pixels.
struct MonitorRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The pixels of one monitor.
struct MonitorGrab {
  std::vector<MonitorRect> monitors;  // as ScreenCapture::monitors() lists them
  size_t index = 0;                   // the entry that was grabbed
  int width = 0, height = 0;          // pixels grabbed
  std::vector<unsigned char> rgb;     // width * height * 3, red first, rows top to bottom
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Monitors in desktop coordinates: entry 0 is the bounding rectangle of all monitors, entries
  // 1..N the monitors. Throws std::runtime_error when the desktop cannot be read.
  virtual std::vector<MonitorRect> monitors() = 0;
  // Lists the monitors, lets `choose` pick an entry and grabs it. Parts of the rectangle outside
  // the desktop come back black. Callable from any thread; throws std::runtime_error on failure.
  virtual MonitorGrab grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) = 0;
};

// Reads and sets the pointer in desktop coordinates and presses the left button. One object
// serves one thread at a time.
class PointerControl {
 public:
  virtual ~PointerControl() = default;
  // The pointer's position, or nothing when it cannot be read.
  virtual std::optional<std::pair<int, int>> position() = 0;
  // Throws std::runtime_error when the pointer cannot be moved.
  virtual void set_position(int x, int y) = 0;
  virtual void press(int button) = 0;
  virtual void release(int button) = 0;
  // Waits (bounded) until no modifier key is held, so that a click is not a Ctrl+click.
  virtual void wait_modifiers_released(double /*max_seconds*/) {}
};

// A hotkey the desktop cannot serve; what() is a message for the user.
class HotkeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HotkeyBinding {
  std::string text;               // the hotkey as configured, named in error messages
  std::vector<std::string> mods;  // ctrl, shift, alt, cmd (cmd is the Super key)
  std::string key;                // f1..f15, a letter, a digit or space
  std::function<void()> fire;     // runs on the listener's thread; must stay short
  std::string id;                 // what the key does ("solve"), for desktops that keep a list
  std::string description;        // the same for the user ("Решить"), shown in such a list
};

// A live registration of global keys. It exists only while its keys are registered: it is made
// by a successful registration and ends with stop() or its destruction.
class HotkeyListener {
 public:
  virtual ~HotkeyListener() = default;
  // Releases the keys and ends the listening. Returns once a new registration may take the same
  // keys. Safe to call twice.
  virtual void stop() = 0;
};

// Keeps the program's own top-level windows (the card and the highlight) above every other
// window, a focused fullscreen one included, without ever focusing them.
class WindowStacking {
 public:
  virtual ~WindowStacking() = default;
  // `windows`: native ids of our mapped top-level windows, from bottom to top. Raises them again
  // when another window has come above any of them; true when it did.
  virtual bool keep_on_top(const std::vector<unsigned long>& windows) = 0;
};

// Which services a desktop gives, for the start log, the settings panel and the card. An empty
// text means the service is missing.
struct DesktopServices {
  std::string capture;     // how the screen is read: "X11", "портал Screenshot"
  std::string hotkeys;     // how global keys are taken: "X11", "портал GlobalShortcuts"
  std::string pointer;     // how the pointer position is read; empty: solves run without it
  std::string clicking;    // how clicks are sent: "X11 (XTest)", "портал RemoteDesktop"
  std::string no_clicking;  // why clicking is missing, for the user (empty when it is not)
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The backend's name for the log: "x11", "wayland".
  virtual std::string name() const = 0;
  // The services of this session, as far as known without asking the user for anything.
  virtual DesktopServices services() const = 0;
  // Screen capture; lives as long as the desktop.
  virtual ScreenCapture& capture() = 0;
  // A pointer for the calling thread. Throws std::runtime_error when there is none.
  virtual std::unique_ptr<PointerControl> pointer() = 0;
  // Registers every binding and starts listening. All or nothing: on failure nothing stays
  // registered and HotkeyError says which text failed and why. Two bindings naming the same keys:
  // the later one wins.
  virtual std::unique_ptr<HotkeyListener> register_hotkeys(const std::vector<HotkeyBinding>& bindings) = 0;
  // Calls `on_combo` (on the listener's thread) for every press of Ctrl+Shift+9 without taking
  // the keys from anybody. Throws std::runtime_error with a message for the log when it cannot.
  virtual std::unique_ptr<HotkeyListener> watch_settings_combo(std::function<void()> on_combo) = 0;
  // Keeping our windows on top; called on the interface thread only.
  virtual std::unique_ptr<WindowStacking> stacking() = 0;
  // `notice` gets a status text for the card just before the desktop may first show the user a
  // permission dialog of its own (once per kind and run), so that the user knows why it appeared.
  // It may be called on any thread. Desktops that ask nothing never call it.
  virtual void set_permission_notice(std::function<void(const std::string&)> /*notice*/) {}
};

// The backend for this session. Never fails: a service that cannot work says so when used.
std::shared_ptr<Desktop> make_desktop();

// Whether the session is a Wayland one, from XDG_SESSION_TYPE and WAYLAND_DISPLAY.
bool wayland_session();
// In a Wayland session with an X11 compatibility server, asks Qt for its X11 platform (unless the
// user chose one): our windows then place themselves, stay on top and let clicks through, which a
// native Wayland window cannot. Call before the QGuiApplication is made.
void prefer_x11_windows();
// One line for the log: "x11: снимок экрана — X11, …".
std::string describe_services(const std::string& name, const DesktopServices& s);

}  // namespace orvik
