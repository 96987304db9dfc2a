#pragma once
// One recognised screen line as the answer bank needs it. Stands in until the screen code's own
// ScreenLine is available; the bank reads only `id` and `text`.
#include <array>
#include <string>

namespace orvik {

struct ScreenLine {
  int id = 0;                 // position in reading order, from 0
  std::string text;
  std::array<int, 4> box{};   // left, top, right, bottom in capture pixels
};

}  // namespace orvik
