#pragma once
// Real typing into this process's own Qt windows. The X server delivers key events to the window
// that has the X keyboard focus, whatever Qt believes; and a key sent is handled only once Qt has
// read it from the server. Both are waited for, never guessed with a pause.
#include <string>
#include <vector>

class QWidget;

namespace orvik::test {

class FakeKeyboard;

// Activates w's window and focuses w, asking again while waiting, until both Qt and the X server
// agree that it has the keyboard; false when that did not happen within timeout_ms.
bool give_keyboard_focus(QWidget* w, int timeout_ms = 10000);

// Taps the key with the modifiers (as FakeKeyboard::tap) and runs the event loop until Qt has
// handled the last release; false when it never arrived (no window of ours had the focus).
bool tap_handled(FakeKeyboard& kb, const std::string& keysym, const std::vector<std::string>& mods = {},
                 int timeout_ms = 10000);

}  // namespace orvik::test
