// The settings combination's bookkeeping of held Ctrl and Shift.
#include <gtest/gtest.h>

#include "platform/x11/raw_keys.h"

using orvik::ComboTracker;

namespace {
// A stroke: "+name" presses, "-name" releases. Returns how many presses fired the combination.
int fires(const std::vector<std::string>& strokes) {
  // A fresh tracker for each sequence, so no held modifier carries over from an earlier case.
  ComboTracker t;
  int n = 0;
  for (const auto& s : strokes) {
    const std::string name = s.substr(1);
    // press() reports whether this stroke completed the combination, and true adds 1. A release is
    // not counted.
    if (s[0] == '+') n += t.press(name);
    else t.release(name);
  }
  return n;
}

// The combination fires on the press of 9 alone, judged by what is held at that moment.
TEST(ComboTracker, FiresOnNineWithCtrlAndShiftHeld) {
  struct Case {
    const char* what;
    std::vector<std::string> strokes;
    int fires;
  };
  // Left and right modifiers count alike and other held keys do not disturb. A second 9 fires
  // again without pressing Ctrl and Shift anew; pressing them after 9 does not fire.
  const std::vector<Case> cases = {
      {"ctrl shift 9", {"+ctrl_l", "+shift_l", "+9"}, 1},
      {"right hand keys, shift first", {"+shift_r", "+ctrl_r", "+9"}, 1},
      {"alt and a letter held too", {"+alt_l", "+ctrl_l", "+a", "+shift_l", "+9"}, 1},
      {"9 twice while held", {"+ctrl_l", "+shift_l", "+9", "-9", "+9"}, 2},
      {"ctrl only", {"+ctrl_l", "+9"}, 0},
      {"shift only", {"+shift_l", "+9"}, 0},
      {"9 pressed before the modifiers", {"+9", "+ctrl_l", "+shift_l"}, 0},
      {"ctrl released before 9", {"+ctrl_l", "+shift_l", "-ctrl_l", "+9"}, 0},
      {"shift released and pressed again", {"+ctrl_l", "+shift_l", "-shift_l", "+shift_r", "+9"}, 1},
      {"another key with the modifiers", {"+ctrl_l", "+shift_l", "+8"}, 0},
      {"released 9 does not fire", {"+ctrl_l", "+shift_l", "-9"}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fires(c.strokes), c.fires) << c.what;
}

}  // namespace
