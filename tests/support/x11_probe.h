#pragma once
// What the X server itself says about windows, and real pointer input through XTest.
// Xlib stays inside the .cpp so its macros cannot clash with Qt or GoogleTest.
#include <QRect>
#include <vector>

namespace orvik::test {

// The window's rectangle in root coordinates, as the X server has it.
QRect x11_window_geometry(unsigned long window);
// Moves the pointer to (x, y) and clicks a button there (XTest; 1 left, 3 right), then syncs.
void x11_click(int x, int y, int button = 1);
// Moves the pointer to (x, y) through XTest, as a user's mouse would, then syncs.
void x11_move_pointer(int x, int y);
// The window that has the X keyboard focus (0 when none, 1 for PointerRoot).
unsigned long x11_input_focus();
// Rectangles of the viewable override-redirect top-level windows (highlights, pop-ups) that the
// process `pid` owns, by their _NET_WM_PID.
std::vector<QRect> x11_override_redirect_windows(int pid);

}  // namespace orvik::test
