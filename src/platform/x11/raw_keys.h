#pragma once
// Raw keyboard events on X11 (XInput2): every key press and release of the whole session,
// whoever has the focus and whatever is grabbed, without taking the keys from anybody.
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/desktop.h"

namespace orvik {

// Names are the lower-cased X keysym names of the key's first level, with "control" shortened to
// "ctrl": "ctrl_l", "shift_r", "alt_l", "9", "a", "f8".
class X11RawKeys final : public HotkeyListener {
 public:
  using Callback = std::function<void(bool pressed, unsigned keycode, const std::string& name)>;

  // Opens its own display connection and listens on a background thread. Throws
  // std::runtime_error with a message for the log when the server offers no raw events.
  explicit X11RawKeys(Callback on_key);
  ~X11RawKeys() override;  // stop()
  X11RawKeys(const X11RawKeys&) = delete;
  X11RawKeys& operator=(const X11RawKeys&) = delete;

  void stop() override;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// Follows held Ctrl and Shift from presses and releases and tells when the 9 key of the main row
// goes down while both are held; other held keys (Alt, Super, letters) do not matter.
class ComboTracker {
 public:
  bool press(const std::string& name);  // true: Ctrl+Shift+9 was just pressed
  void release(const std::string& name);

 private:
  std::set<std::string> held_;
};

// The raw-key callback that calls `on_combo` for every press of Ctrl+Shift+9. Its tracker lives in
// the callback, so one listener thread alone touches it.
X11RawKeys::Callback settings_combo_callback(std::function<void()> on_combo);

// A raw listener that calls `on_combo` (on its thread) for every press of Ctrl+Shift+9.
std::unique_ptr<X11RawKeys> listen_settings_combo(std::function<void()> on_combo);

}  // namespace orvik
