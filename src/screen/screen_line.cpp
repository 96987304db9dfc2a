/*
 * Turns recognised lines into JSON values, keeping their order; an empty list becomes an empty
 * array, and `words` is left out.
 */
#include "screen/screen_line.h"

namespace orvik {

json line_to_json(const ScreenLine& line) {
  json j = json::object();
  j["id"] = line.id;
  j["text"] = line.text;
  j["box"] = json::array({line.box.x1, line.box.y1, line.box.x2, line.box.y2});
  return j;
}

json lines_to_json(const ScreenLines& lines) {
  json out = json::array();
  for (const auto& l : lines) out.push_back(line_to_json(l));
  return out;
}

}  // namespace orvik
