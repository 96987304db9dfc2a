#pragma once
// Capturing one monitor for recognition.
#include <QImage>
#include <cstddef>

#include "platform/desktop.h"
#include "screen/screen_line.h"

namespace orvik {

struct Capture {
  QImage image;     // Format_RGB888, the monitor at full pixel resolution
  Monitor monitor;  // the monitor's rectangle in desktop coordinates
  double ratio = 1.0;  // image width / monitor width (1.0 when the width is 0)
};

// Which entry of a monitor list (entry 0 = all monitors together) a monitor number captures:
// the number itself when 0 < n < count, otherwise entry 1. The union is never captured.
size_t pick_monitor(long long monitor_idx, size_t count);

// Pixel ratio of a capture: image width / monitor width, or 1.0 for a zero width.
double pixel_ratio(int image_width, int monitor_width);

// Captures the monitor `monitor_idx` picks. Callable from any thread. Throws std::runtime_error
// when the desktop cannot be read.
Capture grab_screen(ScreenCapture& screen, long long monitor_idx);
// The same through the session's desktop.
Capture grab_screen(long long monitor_idx);

}  // namespace orvik
