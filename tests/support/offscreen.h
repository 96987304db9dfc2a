#pragma once
// A QGuiApplication on Qt's offscreen platform, for tests that draw or read images without a
// display (fonts and QImage painting need one).

namespace orvik::test {

// Makes the process's QGuiApplication on first call; later calls do nothing.
void offscreen_gui();

}  // namespace orvik::test
