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
// process `pid` owns, by their _NET_WM_PID, leaving out the windows `except`.
std::vector<QRect> x11_override_redirect_windows(int pid, const std::vector<unsigned long>& except = {});
// The same windows' ids.
std::vector<unsigned long> x11_override_redirect_ids(int pid);
// Whether the top-level window holding `upper` (itself, or the manager's frame around it) is
// stacked above the one holding `lower`.
bool x11_stacked_above(unsigned long upper, unsigned long lower);
// Presses the left button at (x0, y0), moves to (x1, y1) in steps and lets go there (XTest).
void x11_drag(int x0, int y0, int x1, int y1);

}  // namespace orvik::test
