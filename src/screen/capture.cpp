/*
 * Turns one monitor's raw RGB grab into a QImage with its desktop rectangle and pixel ratio; the
 * monitor is picked in a callback, once its list is known.
 */
#include "screen/capture.h"

#include <cstring>

#include "platform/desktop.h"

namespace orvik {

size_t pick_monitor(long long monitor_idx, size_t count) {
  if (monitor_idx > 0 && static_cast<unsigned long long>(monitor_idx) < count) return static_cast<size_t>(monitor_idx);
  return 1;
}

double pixel_ratio(int image_width, int monitor_width) {
  return monitor_width == 0 ? 1.0 : static_cast<double>(image_width) / monitor_width;
}

Capture grab_screen(ScreenCapture& screen, long long monitor_idx) {
  MonitorGrab g = screen.grab([monitor_idx](const std::vector<MonitorRect>& mons) {
    return pick_monitor(monitor_idx, mons.size());
  });
  const auto& m = g.monitors[g.index];
  Capture c;
  c.monitor = {m.left, m.top, m.width, m.height};
  c.image = QImage(g.width, g.height, QImage::Format_RGB888);
  // Source rows are read as packed, three bytes a pixel, while QImage pads scan lines to four
  // bytes, hence the copy row by row: 1366 pixels take 4098 bytes here and 4100 there.
  const size_t row = static_cast<size_t>(g.width) * 3;
  for (int y = 0; y < g.height; ++y)
    std::memcpy(c.image.scanLine(y), g.rgb.data() + row * static_cast<size_t>(y), row);
  c.ratio = pixel_ratio(c.image.width(), c.monitor.width);
  return c;
}

Capture grab_screen(long long monitor_idx) { return grab_screen(make_desktop()->capture(), monitor_idx); }

}  // namespace orvik
