#pragma once
// Real key events for X11 tests: presses and releases sent through XTest on a connection of the
// test's own, as a user's keyboard would, plus helpers to wait for what a listener posted.
#include <optional>
#include <string>
#include <vector>

#include "app/ui_queue.h"

namespace orvik::test {

class FakeKeyboard {
 public:
  FakeKeyboard();  // opens its own connection to $DISPLAY
  ~FakeKeyboard();
  FakeKeyboard(const FakeKeyboard&) = delete;
  FakeKeyboard& operator=(const FakeKeyboard&) = delete;

  // Keys by X keysym name: "F8", "Control_L", "Shift_L", "9", "a", "Num_Lock".
  void press(const std::string& keysym);
  void release(const std::string& keysym);
  // Presses the modifiers in order, taps the key, releases the modifiers in reverse.
  void tap(const std::string& keysym, const std::vector<std::string>& mods = {});
  // Keeps the key down long enough for the server to auto-repeat it many times (the repeat delay
  // is shortened meanwhile), then lets it go.
  void hold(const std::string& keysym);
  // Turns a lock key (Num_Lock, Caps_Lock) on or off by tapping it when needed.
  void set_lock(const std::string& keysym, bool on);
  bool lock_on(const std::string& keysym);

  // The key code of a key symbol on the current keyboard map.
  unsigned keycode(const std::string& keysym);

  // Another client's passive grab of the key (no modifiers) on the root window.
  void grab(const std::string& keysym);
  void ungrab(const std::string& keysym);

 private:
  struct Impl;
  Impl* d_;
};

// The next event of `q`, waiting up to `timeout_s` for one; nothing when none came.
std::optional<Event> next_event(UiQueue& q, double timeout_s = 5);
// Kinds of every event posted until (and including) the first of kind `until`; the list ends
// without it when that never came.
std::vector<std::string> kinds_until(UiQueue& q, const std::string& until, double timeout_s = 5);

}  // namespace orvik::test
