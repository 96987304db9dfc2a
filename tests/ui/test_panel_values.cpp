// What the settings panel stores for typed texts and slider positions.
#include <gtest/gtest.h>

#include "ui/panel_values.h"

using namespace orvik;

TEST(PanelValue, ConvertsByTheTypeOfTheDefault) {
  struct Case {
    json def, raw, want;
  };
  const std::vector<Case> cases = {
      {60, "7.9", 7},                  // whole numbers are cut toward zero
      {0, "-7.9", -7},
      {60, "abc", 60},                 // no number: the default
      {60, "", 60},
      {0, "-25", -25},                 // hyphen-minus is a sign
      {0, "−25", 0},                   // the typographic minus is not
      {0, "+3", 3},
      {0, "1e2", 100},
      {0, " 12 ", 12},
      {0, "inf", 0},
      {0, "1e999", 0},                 // not finite
      {0, 8.0, 8},                     // a slider's number stays a whole number
      {3, 8.95, 8},
      {1.0, 0.3, 0.3},                 // decimals as they are
      {1.0, "x", 1.0},
      {1.0, "2.5", 2.5},
      {false, "True", true},
      {false, "да", true},
      {false, "ДА", true},
      {false, "1", true},
      {true, "False", false},
      {true, "yes", false},
      {"ocr", " vision ", " vision "},  // texts are not trimmed
      {"", "#3fd8e0 орвик", "#3fd8e0 орвик"},
      {nullptr, "anything", "anything"},
  };
  for (const auto& c : cases) {
    const json got = panel_value(c.def, c.raw);
    EXPECT_EQ(got, c.want) << "default " << c.def << ", raw " << c.raw;
    EXPECT_EQ(got.type(), c.want.type()) << "default " << c.def << ", raw " << c.raw;
  }
}

TEST(SliderStart, AbsentZeroOrBadValuesStartAtTheLowerBound) {
  struct Case {
    json stored;
    double lo, hi, step, want;
  };
  const std::vector<Case> cases = {
      {0, 0.3, 1.6, 0.05, 0.3},      // mark_brightness 0
      {nullptr, 0.3, 1.6, 0.05, 0.3},
      {"", 0.3, 1.6, 0.05, 0.3},
      {"abc", 0, 10, 0.1, 0},
      {15, 0, 10, 0.1, 10},          // pulled to the nearer bound
      {-3, 0.15, 2.0, 0.05, 0.15},
      {8, 0, 30, 1, 8},
      {"0.62", 0.1, 1.0, 0.05, 0.6},
      {0.45, 0.3, 1.6, 0.05, 0.45},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(slider_start(c.stored, c.lo, c.hi, c.step), c.want) << c.stored;
}

TEST(ModelsStatus, CountsFreeModels) {
  EXPECT_EQ(models_status({"a/b:free", "openrouter/free", "x/y"}),
            "✅ Моделей: 3, бесплатных: 2 (в начале списка). Выберите модель и нажмите «Сохранить».");
  EXPECT_EQ(models_status({"a", "b", "free"}), "✅ Моделей: 3. Выберите модель и нажмите «Сохранить».");
}

TEST(TailText, LongValuesKeepTheirEnd) {
  const std::string p47 = "/" + std::string(46, 'a');
  EXPECT_EQ(tail_text(p47), p47);
  std::string last46;
  for (int i = 0; i < 46; ++i) last46 += "я";
  const std::string p48 = "/b" + last46;
  EXPECT_EQ(tail_text(p48), "…" + last46);
}
