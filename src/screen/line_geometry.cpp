/*
 * Brings the boxes of recognised lines into desktop coordinates, where they can be compared with
 * exclusion rectangles and the pointer. Both the filter and the pointer search convert through
 * to_screen for the comparison alone: the lines they return keep their boxes in capture pixels.
 */
#include "screen/line_geometry.h"

#include <cmath>

#include "app/log.h"

namespace orvik {

Box to_screen(const Box& b, const Monitor& mon, double ratio) {
  // With ratio 2 on a monitor whose left is 1920, x1 = 300 becomes 300 / 2 + 1920 = 2070.
  return {b.x1 / ratio + mon.left, b.y1 / ratio + mon.top, b.x2 / ratio + mon.left, b.y2 / ratio + mon.top};
}

ScreenLines clean_lines(const ScreenLines& lines, const RectList& exclude, const Monitor& mon, double ratio,
                         const LogFn& logger) {
  ScreenLines kept;
  kept.reserve(lines.size());
  size_t dropped = 0;
  for (const auto& line : lines) {
    const Box s = to_screen(line.box, mon, ratio);
    const double cx = (s.x1 + s.x2) / 2, cy = (s.y1 + s.y2) / 2;
    bool inside = false;
    for (const auto& r : exclude)
      if (r[0] <= cx && cx <= r[2] && r[1] <= cy && cy <= r[3]) {
        inside = true;
        break;
      }
    if (inside) {
      ++dropped;
      continue;
    }
    ScreenLine copy = line;
    // The id equals the position in the kept list: when the second of three lines is dropped, the
    // third gets id 1.
    copy.id = static_cast<int>(kept.size());
    kept.push_back(std::move(copy));
  }
  if (dropped) {
    const std::string msg = "убрал " + std::to_string(dropped) + " строк с окон Орвик Solver";
    if (logger) logger(msg);
    else log(msg);
  }
  return kept;
}

ScreenLines clean_lines(const ScreenLines& lines, const std::shared_ptr<const RectList>& exclude,
                         const Monitor& mon, double ratio, const LogFn& logger) {
  // A null list excludes nothing, so every line is kept.
  static const RectList none;
  return clean_lines(lines, exclude ? *exclude : none, mon, ratio, logger);
}

std::optional<ScreenLine> cursor_line(const ScreenLines& lines, const Monitor& mon, double ratio,
                                       const PointerPos& pointer) {
  if (!pointer) return std::nullopt;
  const auto [mx, my] = *pointer;
  if (!(mon.left <= mx && mx <= mon.left + mon.width && mon.top <= my && my <= mon.top + mon.height))
    return std::nullopt;
  const ScreenLine* best = nullptr;
  double best_dist = 1e9;
  auto gap = [](double v, double lo, double hi) {
    return (lo <= v && v <= hi) ? 0.0 : std::min(std::abs(v - lo), std::abs(v - hi));
  };
  for (const auto& line : lines) {
    const Box s = to_screen(line.box, mon, ratio);
    const double dist = 3 * gap(my, s.y1, s.y2) + gap(mx, s.x1, s.x2);
    if (dist < best_dist) {
      best = &line;
      best_dist = dist;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace orvik
