#pragma once
// What the X server itself says about windows, and real pointer input through XTest.
// Xlib stays inside the .cpp so its macros cannot clash with Qt or GoogleTest.
#include <QRect>

namespace orvik::test {

// The window's rectangle in root coordinates, as the X server has it.
QRect x11_window_geometry(unsigned long window);
// Moves the pointer to (x, y) and clicks the left button there (XTest), then syncs.
void x11_click(int x, int y);

}  // namespace orvik::test
