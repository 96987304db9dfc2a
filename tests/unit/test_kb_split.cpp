// Fragments decide what the model sees of the course: slides must keep their titles, paragraphs are
// packed up to about 900 characters, and overlong lines are cut at a sentence end when one is near.
#include <gtest/gtest.h>

#include "app/utf8.h"
#include "kb/knowledge.h"

namespace orvik {
namespace {

std::string rep(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}
size_t chars(const std::string& s) { return utf8::length(s); }
std::vector<size_t> lengths(const std::vector<std::string>& v) {
  std::vector<size_t> out;
  for (const auto& s : v) out.push_back(chars(s));
  return out;
}

TEST(KbSplit, ParagraphsArePackedUpToTheSize) {
  const std::string a = rep("а", 300), b = rep("б", 400), c = rep("в", 500);
  EXPECT_EQ(Knowledge::split_text(a + "\n\n" + b + "\n \t\n\n" + c), (std::vector<std::string>{a + "\n" + b, c}));
  // The joining line break already in the accumulator counts: 300 + 1 + 300 + 300 > 900.
  const std::string d = rep("г", 300);
  EXPECT_EQ(lengths(Knowledge::split_text(d + "\n\n" + d + "\n\n" + d)), (std::vector<size_t>{601, 300}));
  // A single line break does not separate units.
  const std::string e = rep("д", 600);
  EXPECT_EQ(Knowledge::split_text(e + "\n\n" + e).size(), 2u);
  EXPECT_EQ(Knowledge::split_text(e + "\n" + e), (std::vector<std::string>{e + "\n" + e}));
  // Units are trimmed; white space alone gives nothing.
  EXPECT_EQ(Knowledge::split_text("  \n\n  текст  \n\n\t"), (std::vector<std::string>{"текст"}));
  EXPECT_TRUE(Knowledge::split_text(" \n\n \n").empty());
}

TEST(KbSplit, SlideDecksAreCutBeforeEachSlideHeading) {
  const std::string half = rep("ж", 500);
  const std::string slide1 = "## Слайд 1\n" + half + "\n\n" + half;  // 1012 chars: one unit
  const std::string slide2 = "## Слайд 2\nИтоги";
  const auto frags = Knowledge::split_text("Введение\n" + slide1 + "\n" + slide2);
  // "Введение" and slide 1 do not fit together; the blank line inside slide 1 does not cut it.
  EXPECT_EQ(frags, (std::vector<std::string>{"Введение", slide1, slide2}));
  // Small slides are packed together.
  EXPECT_EQ(Knowledge::split_text("## Слайд 1\nА\n## Слайд 2\nБ"),
            (std::vector<std::string>{"## Слайд 1\nА\n## Слайд 2\nБ"}));
}

TEST(KbSplit, LongSlideRepeatsItsHeader) {
  const std::string header = "## Слайд 3\nМотивация персонала";
  std::string slide = header;
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    lines.push_back(rep(std::string(1, static_cast<char>('a' + i)), 390) + " конец строки");
    slide += "\n" + lines.back();
  }
  ASSERT_GT(chars(slide), 1350u);
  const auto frags = Knowledge::split_text(slide);
  ASSERT_GE(frags.size(), 2u);
  EXPECT_EQ(frags[0].rfind(header + "\n", 0), 0u);
  for (size_t i = 1; i < frags.size(); ++i) EXPECT_EQ(frags[i].rfind(header + "\n", 0), 0u) << frags[i];
  // Every line lands in exactly one fragment, and no fragment grows past the size plus its header.
  for (const auto& l : lines) {
    int seen = 0;
    for (const auto& f : frags) seen += f.find(l) != std::string::npos;
    EXPECT_EQ(seen, 1);
  }
  for (const auto& f : frags) EXPECT_LE(chars(f), 900u + chars(header) + 1);
}

TEST(KbSplit, HeaderTakesShortLinesOnlyAndIsCut) {
  // Of the first three lines only those under 120 characters form the header, cut to 200.
  const std::string l1 = "## " + rep("з", 100), l2 = rep("и", 130), l3 = rep("к", 110);
  const std::string body = rep("л", 1100);
  const auto frags = Knowledge::split_text(l1 + "\n" + l2 + "\n" + l3 + "\n" + body);
  const std::string header = utf8::encode(utf8::decode(l1 + "\n" + l3).substr(0, 200));
  // The cut-off piece of an overlong line gets the header; the rest starts a new part on its own.
  const std::vector<std::string> want{l1 + "\n" + l2 + "\n" + l3, header + "\n" + rep("л", 900), rep("л", 200)};
  EXPECT_TRUE(frags == want) << ::testing::PrintToString(lengths(frags));
}

TEST(KbSplit, OverlongLinesAreCut) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> want;
  };
  const std::vector<Case> cases = {
      {"no stop or space: cut at 900", rep("ж", 2000), {900, 900, 200}},
      // The last ". " within the first 900 characters, past position 300: cut after the period.
      {"sentence end", rep("а", 400) + ". " + rep("б", 548) + ". " + rep("в", 600), {401, 549, 600}},
      // Only a stop wholly inside the first 900 characters counts: the one at 900 does not.
      {"stop on the edge", rep("а", 500) + ". " + rep("б", 397) + ". " + rep("в", 500), {501, 899}},
      {"sentence end too early", rep("а", 200) + ". " + rep("б", 1300), {900, 602}},
      // A unit of exactly 1.5 * 900 characters is not broken down.
      {"exactly 1350", rep("м", 1350), {1350}},
      {"1351", rep("м", 1351), {900, 451}},
  };
  for (const auto& c : cases) EXPECT_EQ(lengths(Knowledge::split_text(c.text)), c.want) << c.name;
  // The piece before the cut keeps the period, the rest loses its leading blank.
  const auto frags = Knowledge::split_text(rep("а", 400) + ". " + rep("б", 1000));
  ASSERT_EQ(frags.size(), 3u);
  EXPECT_EQ(frags[0], rep("а", 400) + ".");
  EXPECT_EQ(frags[1], rep("б", 900));
}

TEST(KbSplit, LinesOfABrokenUnitArePackedWithItsHeaderless) {
  // Not a slide: no header, pieces are packed by the same size rule.
  const std::string l = rep("н", 500);
  const auto frags = Knowledge::split_text(l + "\n" + l + "\n" + l + "\n" + l);
  EXPECT_EQ(frags, (std::vector<std::string>{l, l, l, l}));
  const std::string s = rep("о", 400);
  EXPECT_EQ(Knowledge::split_text(s + "\n" + s + "\n" + s + "\n" + s),
            (std::vector<std::string>{s + "\n" + s, s + "\n" + s}));
}

}  // namespace
}  // namespace orvik
