// Mending Tesseract's lines on test pages: column gaps cut a line, a control glyph in front of an
// option leaves its text but not its box, a lettered prefix read as a digit is mended from its
// list, and words read again join the page without doubling what was read.
#include <gtest/gtest.h>

#include "screen/line_mending.h"
#include "screen/tsv_lines.h"

namespace orvik {
namespace {

// One word of a table: line key, box, text (confidence 90).
TsvWord word(int block, int line, double left, double top, double w, double h, const std::string& text,
             const std::string& conf = "90") {
  TsvWord t;
  t.block = block;
  t.par = 1;
  t.line = line;
  t.left = left;
  t.top = top;
  t.width = w;
  t.height = h;
  t.conf = conf;
  t.text = text;
  return t;
}

std::vector<std::string> texts(const ScreenLines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(LineMending, ColumnGapsCutALineWordSpacesDoNot) {
  // Words 20 high; the second word starts `gap` after the first ends.
  struct Case {
    double gap;
    Texts want;
  };
  const std::vector<Case> cases = {
      {6, {"Потребность роста"}},         // a word space
      {30, {"Потребность роста"}},        // wide, justified: still one line
      {41, {"Потребность", "роста"}},     // more than two line heights
      {300, {"Потребность", "роста"}},    // the next column of a grid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    const std::vector<TsvWord> page = {word(1, 1, 100, 50, 120, 20, "Потребность"),
                                       word(1, 1, 220 + c.gap, 50, 60, 20, "роста")};
    const auto lines = mended_lines(page, {}, 1);
    EXPECT_EQ(texts(lines), c.want);
    if (lines.size() == 2) {
      EXPECT_EQ(lines[0].box, (Box{100, 50, 220, 70}));
      EXPECT_EQ(lines[1].box, (Box{220 + c.gap, 50, 280 + c.gap, 70}));
      EXPECT_EQ(lines[1].id, 1);
    }
  }
}

TEST(LineMending, LeadingControlGlyphLeavesTheTextNotTheBox) {
  // A glyph of `w` x `h` at x 100, then the option's word 20 high after `gap`.
  struct Case {
    std::string glyph;
    double w, h, gap;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"О", 18, 18, 12, "Три"},        // a radio button read as a capital O
      {"©", 17, 18, 9, "Три"},         // ... as a copyright sign
      {"@", 18, 18, 10, "Три"},
      {"[]", 16, 17, 10, "Три"},       // a check box
      {"О", 14, 16, 5, "О Три"},       // the preposition: a word space after it
      {"О", 40, 18, 12, "О Три"},      // too wide for a control
      {"а)", 18, 18, 12, "а) Три"},    // a prefix, not a control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glyph + " gap " + std::to_string(c.gap));
    const std::vector<TsvWord> page = {word(1, 1, 100, 51, c.w, c.h, c.glyph),
                                       word(1, 1, 100 + c.w + c.gap, 50, 40, 20, "Три")};
    const auto lines = mended_lines(page, {}, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.want);
    EXPECT_EQ(lines[0].box.x1, 100);  // the box covers the control either way
    // A click lands on the option's words, not between the control and them.
    const Box& k = click_box(lines[0]);
    EXPECT_EQ(k.x1, c.want == "Три" ? 100 + c.w + c.gap : 100);
    EXPECT_EQ(k.x2, 140 + c.w + c.gap);
  }
  // Controls stand in a column: there a round letter close to its option is a control too, while
  // the same letter alone in front of a sentence is the preposition.
  const std::vector<TsvWord> column = {word(1, 1, 100, 50, 13, 13, "О"), word(1, 1, 119, 50, 30, 13, "Три"),
                                       word(2, 1, 100, 72, 13, 13, "О"), word(2, 1, 119, 72, 50, 13, "Четыре"),
                                       word(3, 1, 100, 130, 11, 10, "О"), word(3, 1, 116, 130, 80, 13, "чём"),
                                       word(4, 1, 300, 72, 13, 13, "OC)"), word(4, 1, 320, 72, 50, 13, "Пять")};
  EXPECT_EQ(texts(mended_lines(column, {}, 1)), (Texts{"Три", "Четыре", "Пять", "О чём"}));
  // A glyph alone is a line's whole text and stays.
  EXPECT_EQ(texts(mended_lines({word(1, 1, 100, 50, 18, 18, "О")}, {}, 1)), Texts{"О"});
}

// Controls seen in the capture by their shape, not read as words: each joins the box of the line
// that starts right of it on its row; the click stays on the words.
TEST(LineMending, ControlsSeenByShapeJoinTheLineRightOfThem) {
  struct Case {
    Box control;
    Box want;  // the box of the line «3» at 42..49, rows 128..137
  };
  const Box alone{42, 128, 49, 137};
  const std::vector<Case> cases = {
      {{24, 126, 37, 139}, {24, 126, 49, 139}},  // the radio button in front of it
      {{44, 126, 57, 139}, alone},               // right of the option: not its control
      {{2, 126, 15, 139}, alone},                // too far to the left
      {{24, 150, 37, 163}, alone},               // the next row's control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control.x1 + c.control.y1);
    const auto lines = mended_lines({word(1, 1, 42, 128, 7, 9, "3")}, {}, 1, {c.control});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "3");
    EXPECT_EQ(lines[0].box, c.want);
    EXPECT_EQ(click_box(lines[0]), alone);
  }
  // Two lines on the row: the control belongs to the nearer one on its right.
  const auto two = mended_lines({word(1, 1, 42, 128, 7, 9, "3"), word(2, 1, 300, 128, 40, 9, "Пять")}, {}, 1,
                                {{280, 126, 293, 139}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].box.x1, 42);
  EXPECT_EQ(two[1].box.x1, 280);
}

TEST(LineMending, PrefixReadAsDigitIsMendedFromItsList) {
  struct Case {
    Texts prefixes;  // one option per row, in the same column
    Texts want;
  };
  const std::vector<Case> cases = {
      {{"а)", "6)", "в)", "г)"}, {"а)", "б)", "в)", "г)"}},  // between its neighbours
      {{"а)", "б)", "в)", "6)"}, {"а)", "б)", "в)", "г)"}},  // after two
      {{"6)", "в)", "г)"}, {"б)", "в)", "г)"}},              // before two
      {{"A.", "8.", "C."}, {"A.", "B.", "C."}},
      {{"1)", "6)", "3)"}, {"1)", "6)", "3)"}},              // a numbered list: digits are digits
      {{"а)", "6)", "г)"}, {"а)", "6)", "г)"}},              // no letter fits between а and г
      {{"а)", "6.", "в)"}, {"а)", "6.", "в)"}},              // another mark
      {{"а)", "6)"}, {"а)", "6)"}},                          // one neighbour leaves it open
  };
  for (const auto& c : cases) {
    std::vector<TsvWord> page;
    for (size_t i = 0; i < c.prefixes.size(); ++i) {
      const double top = 100 + 30 * static_cast<double>(i);
      page.push_back(word(1, static_cast<int>(i) + 1, 60, top, 18, 20, c.prefixes[i]));
      page.push_back(word(1, static_cast<int>(i) + 1, 84, top, 90, 20, "вариант"));
    }
    Texts want;
    for (const auto& p : c.want) want.push_back(p + " вариант");
    EXPECT_EQ(texts(mended_lines(page, {}, 1)), want);
  }
  // The same prefixes in another column are no neighbours.
  const std::vector<TsvWord> apart = {word(1, 1, 60, 100, 18, 20, "а)"), word(1, 1, 84, 100, 90, 20, "x"),
                                      word(2, 1, 500, 130, 18, 20, "6)"), word(2, 1, 524, 130, 90, 20, "y"),
                                      word(3, 1, 60, 160, 18, 20, "в)"), word(3, 1, 84, 160, 90, 20, "z")};
  EXPECT_EQ(texts(mended_lines(apart, {}, 1)), (Texts{"а) x", "6) y", "в) z"}));
}

TEST(LineMending, WordsReadAgainFillOnlyWhatWasLost) {
  const std::vector<TsvWord> page = {word(1, 1, 40, 20, 300, 24, "Вопрос"), word(2, 1, 40, 100, 30, 24, "г)")};
  const std::vector<std::vector<TsvWord>> again = {
      {word(1, 1, 80, 100, 150, 24, "ситуационным"), word(1, 1, 41, 100, 30, 24, "г)")},  // г) was read already
      {word(1, 1, 60, 60, 50, 24, "Три")},                                                // a line of its own
      {word(1, 1, 60, 140, 50, 24, "шум", "12")},                                         // unsure: dropped
  };
  const auto lines = mended_lines(page, again, 2);
  EXPECT_EQ(texts(lines), (Texts{"Вопрос", "Три", "г) ситуационным"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].box, (Box{30, 30, 55, 42}));
  EXPECT_EQ(lines[2].box, (Box{20, 50, 115, 62}));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].id, static_cast<int>(i));
}

// Without gaps, controls, prefixes or words read again, the lines are the one-pass lines exactly.
TEST(LineMending, OrdinaryPageIsTheOnePassResult) {
  const std::vector<TsvWord> page = {word(1, 1, 200, 12, 80, 20, "мир"),    word(2, 1, 10, 100, 50, 22, "other"),
                                     word(1, 1, 100, 10, 90, 25, "привет"), word(1, 2, 10, 50, 30, 20, "new"),
                                     word(3, 1, 10, 130, 40, 20, "noise", "20"), word(3, 2, 60, 130, 10, 20, "О")};
  for (int scale : {1, 2}) EXPECT_EQ(mended_lines(page, {}, scale), lines_from_words(page, scale));
}

}  // namespace
}  // namespace orvik
