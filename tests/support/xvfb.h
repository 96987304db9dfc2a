#pragma once
// A private X server for one test process: started on first use, DISPLAY set for the process
// and its children, stopped at exit. Tests of different processes never share a display.
#include <string>

namespace orvik::test {

// Starts Xvfb (1280x800x24 unless given) if this process has none yet; returns the display name.
std::string ensure_xvfb(const std::string& screen = "1280x800x24");

// Starts a window manager on the private display (for tests that need one) and returns once it
// manages the screen. Call it before the first window (and before QApplication) exists. The
// manager is openbox, or the one ORVIK_TEST_WM names: openbox, xfwm4, metacity or i3.
void ensure_window_manager();
// The manager ensure_window_manager starts.
std::string window_manager_name();

}  // namespace orvik::test
