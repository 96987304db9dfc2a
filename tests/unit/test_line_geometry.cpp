// Answer matching against screen lines, and the desktop geometry of lines: conversion, lines on
// our own windows, the line under the pointer.
#include <gtest/gtest.h>

#include "screen/line_geometry.h"
#include "screen/line_match.h"
#include "screen/text_ratio.h"

namespace orvik {
namespace {

ScreenLines make_lines(const std::vector<std::string>& texts) {
  ScreenLines out;
  for (size_t i = 0; i < texts.size(); ++i)
    out.push_back({static_cast<int>(i), texts[i], {10, 30.0 * static_cast<double>(i), 300, 30.0 * static_cast<double>(i) + 20}});
  return out;
}

// The text of the single line found, "" for none.
std::string found(const ScreenLines& lines, const json& answer) {
  const auto r = find_lines_by_text(lines, answer);
  EXPECT_LE(r.size(), 1u);
  return r.empty() ? "" : r[0].text;
}

TEST(FindLines, ContainmentAndThresholds) {
  struct Case {
    std::vector<std::string> lines;
    json answer;
    std::string want;
  };
  // 'abcxy' vs 'abcde': M = 3, ratio exactly 0.6. The 22-character pair: M = 13, 26/44 = 0.59.
  ASSERT_DOUBLE_EQ(text_ratio(std::string("abcxy"), std::string("abcde")), 0.6);
  ASSERT_LT(text_ratio(std::string("abcdefghijklmnopqrstuv"), std::string("abcdefghijklm123456789")), 0.6);
  const std::vector<Case> cases = {
      {{"Вопрос 3", "Да, конечно", "Нет"}, "Да", "Да, конечно"},            // answer inside line: 0.85
      {{"да"}, "да, конечно", ""},                                           // line inside answer but only 2 chars
      {{"Планирование"}, "  планирование и контроль ", "Планирование"},      // line (>3 chars) inside answer
      {{"abcde"}, "abcxy", "abcde"},                                         // exactly 0.6 is accepted
      {{"abcdefghijklm123456789"}, "abcdefghijklmnopqrstuv", ""},            // 0.59 is not
      {{"МОТИВАЦИЯ ПЕРСОНАЛА"}, "мотивация персонала", "МОТИВАЦИЯ ПЕРСОНАЛА"},  // lower-cased both sides
      {{"x", "Контроль", "Контроль"}, "контроль", "Контроль"},
      {{"Option 3", "Option 4"}, 3, "Option 3"},  // a number answer is its text form
      {{"Организация"}, nullptr, ""},
      {{"False"}, false, ""},
      {{"0"}, 0, ""},
      {{"текст"}, " \t ", ""},
      {{}, "что-нибудь", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(found(make_lines(c.lines), c.answer), c.want) << c.answer.dump();
}

TEST(FindLines, FirstOfEqualScoresWins) {
  const auto lines = make_lines({"Ответ Б", "Ответ Б"});
  const auto r = find_lines_by_text(lines, "ответ б");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, 0);
}

TEST(FindLines, ListAnswersGoThroughFindAnswerLines) {
  const auto lines = make_lines({"A", "Контроль", "Мотивация"});
  const auto r = find_lines_by_text(lines, json::array({"мотивация", "A", "a", "  ", "контроль"}));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].text, "Мотивация");
  EXPECT_EQ(r[1].text, "A");  // 'A' and 'a' fall on one line: once
  EXPECT_EQ(r[2].text, "Контроль");
  EXPECT_EQ(find_answer_lines(lines, "a").size(), 1u);
  EXPECT_TRUE(find_answer_lines(lines, nullptr).empty());
}

TEST(Geometry, ToScreen) {
  EXPECT_EQ(to_screen({200, 100, 400, 140}, {1440, 0, 1440, 900}, 2.0), (Box{1540, 50, 1640, 70}));
  EXPECT_EQ(to_screen({1, 3, 5, 7}, {-1920, 100, 1920, 1080}, 1.0), (Box{-1919, 103, -1915, 107}));
  EXPECT_EQ(to_screen({3, 3, 5, 5}, {0, 0, 10, 10}, 2.0), (Box{1.5, 1.5, 2.5, 2.5}));
}

TEST(Geometry, CleanLinesDropsLinesOnOwnWindows) {
  const Monitor mon{100, 0, 800, 600};
  // Centres in desktop coordinates at ratio 2: x = 100 + 50 = 150, y = 10 + 30 k / 2 ...
  ScreenLines lines;
  for (int k = 0; k < 5; ++k)
    lines.push_back({k, "line " + std::to_string(k), {80, 40.0 * k, 120, 40.0 * k + 20}});
  // Line 1's centre (150, 25) lies exactly on the rectangle's edge; line 3's (150, 65) inside another.
  const RectList exclude = {{150, 25, 400, 26}, {0, 60, 1000, 70}};
  std::vector<std::string> logged;
  const auto kept = clean_lines(lines, exclude, mon, 2.0, [&](const std::string& m) { logged.push_back(m); });
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::string> texts;
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].id, static_cast<int>(i));
    texts.push_back(kept[i].text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"line 0", "line 2", "line 4"}));
  EXPECT_EQ(kept[1].box, lines[2].box);
  EXPECT_EQ(lines[2].id, 2);  // the input is untouched
  EXPECT_EQ(logged, (std::vector<std::string>{"убрал 2 строк с окон Орвик Solver"}));

  logged.clear();
  const auto all = clean_lines(lines, std::make_shared<const RectList>(), mon, 2.0,
                                [&](const std::string& m) { logged.push_back(m); });
  EXPECT_EQ(all, lines);
  EXPECT_TRUE(logged.empty());
}

TEST(Geometry, CursorLine) {
  const Monitor mon{1000, 0, 800, 600};
  // Desktop boxes at ratio 1: A (1100,100)-(1300,120), B (1400,150)-(1600,170).
  const ScreenLines lines = {{0, "A", {100, 100, 300, 120}}, {1, "B", {400, 150, 600, 170}}};
  struct Case {
    PointerPos pointer;
    std::string want;  // "" = no line
  };
  const std::vector<Case> cases = {
      {std::pair{1200.0, 110.0}, "A"},   // inside A: distance 0
      {std::pair{1380.0, 160.0}, "B"},   // B: dx 20 -> 20; A: dy 40, dx 80 -> 200
      {std::pair{1250.0, 90.0}, "A"},
      {std::pair{500.0, 110.0}, ""},     // another monitor
      {std::pair{1800.0, 600.0}, "B"},   // the far corner still counts as on the monitor
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = cursor_line(lines, mon, 1.0, c.pointer);
    EXPECT_EQ(got ? got->text : "", c.want);
  }
  EXPECT_FALSE(cursor_line({}, mon, 1.0, std::pair{1200.0, 110.0}));
  // 10 above one line within its x-range (3 * 10 = 30) against 20 left of another within its
  // y-range (20): the second wins.
  const ScreenLines near = {{0, "above", {100, 100, 300, 120}}, {1, "left", {320, 80, 500, 95}}};
  EXPECT_EQ(cursor_line(near, mon, 1.0, std::pair{1300.0, 90.0})->text, "left");
  // Equal distances: the first line in order.
  const ScreenLines twins = {{0, "first", {0, 0, 10, 10}}, {1, "second", {20, 0, 30, 10}}};
  EXPECT_EQ(cursor_line(twins, {0, 0, 100, 100}, 1.0, std::pair{15.0, 5.0})->text, "first");
  // Ratio 2: the pointer at desktop (1150, 55) is inside image box (300,100)-(400,120).
  const ScreenLines hi = {{0, "x", {0, 0, 50, 20}}, {1, "y", {300, 100, 400, 120}}};
  EXPECT_EQ(cursor_line(hi, mon, 2.0, std::pair{1175.0, 55.0})->text, "y");
}

}  // namespace
}  // namespace orvik
