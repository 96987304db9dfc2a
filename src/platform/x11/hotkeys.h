#pragma once
// System-wide hotkeys on X11: passive key grabs on the root window, served by a listener thread
// with its own display connection.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop.h"  // HotkeyBinding, HotkeyError

namespace orvik {

class X11Hotkeys final : public HotkeyListener {
 public:
  // Grabs every binding and starts listening. All or nothing: on failure (a name it does not know,
  // a key missing from the keymap, a key another client already grabbed, no X server) nothing
  // stays grabbed and HotkeyError says which text failed and why.
  // Two bindings naming the same keys: the later one wins.
  explicit X11Hotkeys(const std::vector<HotkeyBinding>& bindings);
  ~X11Hotkeys() override;  // stop()
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // Releases every grab and ends the listener. Waits (briefly) until the grabs are gone, so a
  // replacement can grab the same keys right after. Safe to call twice.
  void stop() override;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace orvik
