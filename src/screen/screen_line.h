#pragma once
// One recognised line of the screen and the monitor it was captured from.
#include <array>
#include <string>
#include <vector>

#include "app/config.h"

namespace orvik {

// A monitor in desktop coordinates.
struct Monitor {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Monitor&) const = default;
};

// One answer line's rectangle on the desktop, in whole desktop pixels: left, top, right, bottom.
// The solver makes it once from the line's box; the click and the highlight use it as it is.
using DesktopBox = std::array<int, 4>;

// left, top, right, bottom in image pixels of the capture (never of an enlarged copy).
struct Box {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const Box&) const = default;
};

struct ScreenLine {
  int id = 0;        // position in reading order, from 0
  std::string text;  // the line's words joined by single blanks
  Box box;           // everything the line covers: a radio button or check box in front of it too
  Box words{};       // the box of the text's own words when it is narrower than `box`; else empty
  bool operator==(const ScreenLine&) const = default;
};

// Where a click on the line lands is the centre of this box: the line's own words.
inline const Box& click_box(const ScreenLine& line) {
  return line.words.x2 > line.words.x1 ? line.words : line.box;
}

using ScreenLines = std::vector<ScreenLine>;

// {"id": n, "text": "...", "box": [x1, y1, x2, y2]}
json line_to_json(const ScreenLine& line);
json lines_to_json(const ScreenLines& lines);

}  // namespace orvik
