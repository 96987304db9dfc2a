// Highlight colours, opacity, shapes and the preview's settings.
#include <gtest/gtest.h>

#include "ui/highlight.h"

using namespace orvik;

namespace {
// Feeds small settings maps into the marking functions and compares exact colours, opacities and
// rectangles, so limits and fallbacks are pinned by number. cfg_with() copies the given pairs into
// an object and wraps it in a Config, which lets a test set one or two settings and leave the rest
// to the defaults. The preview test works on plain json maps instead, laying form values over
// saved ones.
Config cfg_with(json values) {
  json m = json::object();
  for (auto& [k, v] : values.items()) m[k] = v;
  return Config(m);
}
}  // namespace

// Brightness below 1 scales the channels down, above 1 it moves them toward 255, and fractions are
// cut: 63 becomes 31 at 0.5, and 63 + (255 - 63) * 0.5 = 159 at 1.5.
TEST(MarkColour, ReadsTheFirstWordWithBrightness) {
  struct Case {
    // A colour without six hex digits, such as #f00, falls back to the default colour, and a
    // brightness that is no number to 1.0. Brightness 0 gives the result of 0.05 (216 * 0.05 =
    // 10.8, cut to 10), so the mark does not turn black.
    json color, brightness;
    Rgb want;
  } cases[] = {
      {"#3fd8e0", 1.0, {63, 216, 224}},
      {"#3fd8e0", 0.5, {31, 108, 112}},
      {"#3fd8e0", 1.5, {159, 235, 239}},
      {"#FF0000 красный", 1.0, {255, 0, 0}},
      {"ff0000", 1.0, {255, 0, 0}},
      {"#f00", 1.0, {63, 216, 224}},
      {"", 1.0, {63, 216, 224}},
      {nullptr, 1.0, {63, 216, 224}},
      {"#3fd8e0", 2, {255, 255, 255}},
      {"#3fd8e0", 7, {255, 255, 255}},
      {"#3fd8e0", 0, {3, 10, 11}},
      {"#3fd8e0", "abc", {63, 216, 224}},
      {"#3fd8e0", "0.5", {31, 108, 112}},
  };
  for (const auto& c : cases) {
    json m = {{"mark_brightness", c.brightness}};
    // Null stands for an absent key here, so it is left out of the map.
    if (!c.color.is_null()) m["mark_color"] = c.color;
    const Config cfg(m);
    EXPECT_EQ(mark_rgb(cfg), c.want) << c.color << " " << c.brightness;
  }
  EXPECT_EQ(mark_hex(cfg_with({{"mark_color", "#3FD8E0"}})), "#3fd8e0");
}

// Numbers are held within 0.1 to 1.0; text that cannot be read gives the default 0.9, not a bound.
TEST(MarkOpacity, LimitedWithDefault) {
  EXPECT_DOUBLE_EQ(mark_opacity(cfg_with({{"mark_opacity", 0}})), 0.1);
  EXPECT_DOUBLE_EQ(mark_opacity(cfg_with({{"mark_opacity", 3}})), 1.0);
  EXPECT_DOUBLE_EQ(mark_opacity(cfg_with({{"mark_opacity", "x"}})), 0.9);
  EXPECT_DOUBLE_EQ(mark_opacity(cfg_with({{"mark_opacity", "0.5"}})), 0.5);
  EXPECT_DOUBLE_EQ(mark_opacity(Config()), 0.9);
}

TEST(MarkShapes, ByStyleAndWidth) {
  const std::vector<DesktopBox> box = {{100, 200, 300, 220}};
  using S = MarkShape;
  // The frame lies 6 pixels outside the box sideways and 4 above and below: 94..306 by 196..224.
  // The bars go top, bottom, left, right, and the comparison depends on that order. The far bars
  // are drawn inward: 224 - 3 = 221 and 306 - 3 = 303.
  const std::vector<S> frame = {{94, 196, 212, 3, false}, {94, 221, 212, 3, false}, {94, 196, 3, 28, false},
                                {303, 196, 3, 28, false}};
  // The underline keeps the box's own 200 pixels of width, without the frame's side margin, and
  // starts 7 below its bottom edge.
  const S underline{100, 227, 200, 4, false};

  auto with_line = frame;
  with_line.push_back(underline);
  EXPECT_EQ(mark_shapes(box, cfg_with({{"mark_style", "рамка + линия"}, {"mark_width", 3}})), with_line);
  EXPECT_EQ(mark_shapes(box, cfg_with({{"mark_style", "рамка"}, {"mark_width", 3}})), frame);
  EXPECT_EQ(mark_shapes(box, cfg_with({{"mark_style", "линия"}, {"mark_width", 3}})), std::vector<S>{underline});
  // A fill covers the same padded area as the frame, as one rectangle with the last field set.
  EXPECT_EQ(mark_shapes(box, cfg_with({{"mark_style", "заливка"}})), (std::vector<S>{{94, 196, 212, 28, true}}));
  EXPECT_TRUE(mark_shapes(box, cfg_with({{"mark_style", "волна"}})).empty());
  EXPECT_EQ(mark_shapes(box, Config()), with_line);  // defaults: frame and line, width 3

  // Width 0 is raised to 1, 2.9 is cut to 2, and unreadable text takes the default 3.
  EXPECT_EQ(mark_shapes(box, cfg_with({{"mark_style", "рамка"}, {"mark_width", 0}}))[0].h, 1);
  EXPECT_EQ(mark_shapes(box, cfg_with({{"mark_style", "рамка"}, {"mark_width", 2.9}}))[0].h, 2);
  EXPECT_EQ(mark_shapes(box, cfg_with({{"mark_style", "рамка"}, {"mark_width", "x"}}))[0].h, 3);
  // A zero-width line still gets a one-pixel underline.
  EXPECT_EQ(mark_shapes({{50, 10, 50, 30}}, cfg_with({{"mark_style", "линия"}}))[0].w, 1);
  // Two boxes, in order.
  EXPECT_EQ(mark_shapes({{0, 0, 10, 10}, {0, 50, 10, 60}}, cfg_with({{"mark_style", "заливка"}})).size(), 2u);
}

TEST(Preview, SecondsAndFieldsAndBox) {
  const json base = {{"mark_color", "#ffffff"}, {"highlight_seconds", 8}, {"highlight_enabled", false}};
  struct Case {
    json seconds;
    // Zero, negative or unreadable seconds become 3, and longer times are cut to 4.
    double want;
  } cases[] = {{0, 3}, {"", 3}, {10, 4}, {2, 2}, {"1.5", 1.5}, {-5, 3}, {"abc", 3}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(preview_cfg(base, {{"highlight_seconds", c.seconds}})["highlight_seconds"].get<double>(), c.want)
        << c.seconds;
  // Form values replace saved ones, but a key that is no preview setting is dropped.
  const json p = preview_cfg(base, {{"mark_color", "#ff0000"}, {"unrelated", 1}});
  EXPECT_EQ(p["mark_color"], "#ff0000");
  EXPECT_FALSE(p.contains("unrelated"));
  EXPECT_EQ(p["highlight_seconds"], 4.0);  // the saved 8 is limited too
  // The box starts 250 right of and 30 below the given point and measures 420 by 26.
  EXPECT_EQ(preview_box({100, 50}), (DesktopBox{350, 80, 770, 106}));
}
