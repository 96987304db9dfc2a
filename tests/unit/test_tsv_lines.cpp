// Building screen lines from Tesseract's word table: the confidence rule, grouping by line key,
// reading-order sort and ids, and the enlargement factor.
#include <gtest/gtest.h>

#include "screen/tsv_lines.h"

namespace orvik {
namespace {

const char* kHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

std::string row(int block, int par, int line, int left, int top, int w, int h, const std::string& conf,
                const std::string& text) {
  return "5\t1\t" + std::to_string(block) + "\t" + std::to_string(par) + "\t" + std::to_string(line) + "\t1\t" +
         std::to_string(left) + "\t" + std::to_string(top) + "\t" + std::to_string(w) + "\t" + std::to_string(h) +
         "\t" + conf + "\t" + text + "\n";
}

ScreenLines build(const std::string& body, int scale = 1) { return lines_from_words(parse_tsv(kHeader + body), scale); }

TEST(TsvLines, ConfidenceRule) {
  struct Case {
    std::string conf;
    bool kept;
  };
  const std::vector<Case> cases = {{"29.9", false}, {"30", true},  {"30.0", true}, {"96.5", true},
                                   {"-1", false},   {"abc", false}, {"", false},   {" 45 ", true}};
  for (const auto& c : cases) {
    const auto lines = build(row(1, 1, 1, 10, 10, 50, 20, c.conf, "слово"));
    EXPECT_EQ(lines.size(), c.kept ? 1u : 0u) << "conf '" << c.conf << "'";
  }
}

TEST(TsvLines, BlankWordsAndStructuralRowsAreSkipped) {
  const std::string body = "1\t1\t0\t0\t0\t0\t0\t0\t1920\t1080\t-1\t\n" + row(1, 1, 1, 10, 10, 40, 20, "90", "  ") +
                           row(1, 1, 1, 60, 10, 40, 20, "90", " Да ") + row(1, 1, 2, 10, 40, 40, 20, "10", "шум");
  const auto lines = build(body);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Да");
  // The blank word does not widen the box; the line of only dropped words does not appear.
  EXPECT_EQ(lines[0].box, (Box{60, 10, 100, 30}));
}

TEST(TsvLines, GroupsByLineKeyWithUnionBoxInTableOrder) {
  // Words of one key arrive out of geometric order and interleaved with another key.
  const std::string body = row(1, 1, 1, 200, 12, 80, 20, "90", "мир") + row(2, 1, 1, 10, 100, 50, 22, "90", "other") +
                           row(1, 1, 1, 100, 10, 90, 25, "91", "привет") + row(1, 2, 1, 10, 50, 30, 20, "95", "new par");
  const auto lines = build(body, 2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "мир привет");  // table order, not left-to-right
  EXPECT_EQ(lines[0].box, (Box{50, 5, 140, 17.5}));  // union, divided by the scale
  EXPECT_EQ(lines[1].text, "new par");
  EXPECT_EQ(lines[1].box, (Box{5, 25, 20, 35}));
  EXPECT_EQ(lines[2].text, "other");
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].id, static_cast<int>(i));
}

TEST(TsvLines, SortByTopThenLeftTiesKeepFirstAppearance) {
  // Tesseract numbers the right column first; same top means the left one comes first.
  const std::string body = row(1, 1, 1, 500, 40, 60, 20, "90", "right") + row(2, 1, 1, 20, 40, 60, 20, "90", "left") +
                           row(3, 1, 1, 20, 10, 60, 20, "90", "top") + row(4, 1, 1, 300, 70, 60, 20, "90", "b1") +
                           row(5, 1, 1, 300, 70, 10, 10, "90", "b2");
  const auto lines = build(body);
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"top", "left", "right", "b1", "b2"}));
  EXPECT_EQ(lines[1].id, 1);
}

TEST(TsvLines, ParserFindsColumnsByName) {
  // Reordered columns, CRLF ends, a row with an unreadable box.
  const std::string tsv =
      "text\tconf\tleft\ttop\twidth\theight\tline_num\tpar_num\tblock_num\r\n"
      "Hello\t88\t4\t6\t10\t8\t1\t1\t1\r\n"
      "Broken\t88\tx\t6\t10\t8\t1\t1\t1\r\n";
  const auto words = parse_tsv(tsv);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "Hello");
  EXPECT_EQ(words[0].left, 4);
  EXPECT_TRUE(parse_tsv("not a table\n1\t2\n").empty());
  EXPECT_TRUE(parse_tsv("").empty());
}

// The table of a page read in two parts: the lower part's words move down to their place on the
// page and keep lines of their own even where both parts number their blocks alike.
TEST(TsvLines, PartsJoinIntoOnePageTable) {
  const std::string upper = std::string(kHeader) + "1\t1\t0\t0\t0\t0\t0\t0\t800\t400\t-1\t\n" +
                            "2\t1\t1\t0\t0\t0\t10\t10\t200\t40\t-1\t\n" + row(1, 1, 1, 10, 10, 90, 20, "91", "Вопрос") +
                            row(2, 1, 1, 10, 300, 60, 20, "88", "первый");
  const std::string lower = std::string(kHeader) + "1\t1\t0\t0\t0\t0\t0\t0\t800\t600\t-1\t\n" +
                            row(1, 1, 1, 10, 30, 60, 20, "90", "второй") + row(1, 1, 1, 80, 32, 40, 20, "89", "ряд") +
                            row(3, 1, 2, 10, 500, 60, 20, "12", "шум");
  const std::string page = join_tsv_parts(upper, lower, 400, 1000);
  // One page row, as high as the page.
  EXPECT_NE(page.find("1\t1\t0\t0\t0\t0\t0\t0\t800\t1000\t-1\t\n"), std::string::npos);
  EXPECT_EQ(page.find("\t600\t-1"), std::string::npos);
  const auto words = parse_tsv(page);
  ASSERT_EQ(words.size(), 7u);  // the page row, the upper block row and five words
  const auto lines = lines_from_words(words, 2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Вопрос");
  EXPECT_EQ(lines[1].text, "первый");
  EXPECT_EQ(lines[2].text, "второй ряд");
  EXPECT_EQ(lines[2].box, (Box{5, 215, 60, 226}));
  // The lower part's blocks follow the upper part's last.
  EXPECT_EQ(words[4].block, 3);
  EXPECT_EQ(words[6].block, 5);
  EXPECT_EQ(words[6].top, 900);
  // A lower part without words adds nothing.
  EXPECT_EQ(parse_tsv(join_tsv_parts(upper, kHeader, 400, 1000)).size(), 4u);
}

TEST(OcrScale, RoundsHalfToEvenAndNeverBelowOne) {
  struct Case {
    double ocr_scale, ratio;
    int want;
  };
  const std::vector<Case> cases = {
      {2, 1.0, 2}, {2, 2.0, 1}, {5, 2.0, 2},  // 2.5 goes to the even neighbour
      {3, 2.0, 2},                            // 1.5 goes to 2
      {7, 2.0, 4},                            // 3.5 goes to 4
      {2, 0.5, 2},                            // ratios below 1 count as 1
      {0.4, 1.0, 1}, {0, 1.0, 1}, {-3, 1.0, 1}, {2, 1.25, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr_scale_factor(c.ocr_scale, c.ratio), c.want) << c.ocr_scale << " / " << c.ratio;
}

}  // namespace
}  // namespace orvik

TEST(TsvLines, OutOfRangeNumbersSkipTheRow) {
  // Numbers no int or box can hold are junk, not undefined conversions.
  for (const char* bad : {"1e300", "555555555555555555555", "-3000000000", "inf", "nan"}) {
    const std::string tsv = std::string("block_num\tpar_num\tline_num\tleft\ttop\twidth\theight\tconf\ttext\n") + bad +
                            "\t1\t1\t4\t6\t10\t8\t90\tA\n1\t1\t1\t" + bad + "\t6\t10\t8\t90\tB\n1\t1\t1\t4\t6\t10\t8\t90\tC\n";
    const auto words = orvik::parse_tsv(tsv);
    ASSERT_EQ(words.size(), 1u) << bad;
    EXPECT_EQ(words[0].text, "C");
  }
}
