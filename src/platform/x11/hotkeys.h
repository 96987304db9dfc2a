#pragma once
// System-wide hotkeys on X11: passive key grabs on the root window, served by a listener thread
// with its own display connection.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik {

// A hotkey the facility cannot serve; what() is a message for the user.
class HotkeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HotkeyBinding {
  std::string text;               // the hotkey as configured, named in error messages
  std::vector<std::string> mods;  // ctrl, shift, alt, cmd (cmd is the Super key)
  std::string key;                // f1..f15, a letter, a digit or space
  std::function<void()> fire;     // runs on the listener thread; must stay short
};

class X11Hotkeys {
 public:
  // Grabs every binding and starts listening. All or nothing: on failure (a name it does not know,
  // a key missing from the keymap, a key another client already grabbed, no X server) nothing
  // stays grabbed and HotkeyError says which text failed and why.
  // Two bindings naming the same keys: the later one wins.
  explicit X11Hotkeys(const std::vector<HotkeyBinding>& bindings);
  ~X11Hotkeys();  // stop()
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // Releases every grab and ends the listener. Waits (briefly) until the grabs are gone, so a
  // replacement can grab the same keys right after. Safe to call twice.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace orvik
