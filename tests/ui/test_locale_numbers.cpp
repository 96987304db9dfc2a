// Numbers are read and written with a decimal point whatever locale the process runs in. Our users
// run ru_RU.UTF-8, where the C library reads and writes "1,5"; each test here switches the whole
// process to that locale first, so every conversion that still went through the C library's
// locale would fail.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "app/config.h"
#include "app/log.h"
#include "app/numbers.h"
#include "model/protocol.h"
#include "screen/tsv_lines.h"
#include "support/temp_dir.h"
#include "ui/panel_values.h"

using namespace orvik;

namespace {

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr)
        << "the ru_RU.UTF-8 locale is missing: scripts/install-deps.sh generates it";
    // The point of the exercise: this locale really writes a comma.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, ParseAndFormatUseAPoint) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& c : std::initializer_list<Case>{{"1.5", 1.5},
                                                    {"-0.25", -0.25},
                                                    {"+3", 3.0},
                                                    {"96.5", 96.5},
                                                    {"1e3", 1000.0},
                                                    {".5", 0.5},
                                                    {"5.", 5.0},
                                                    {"1e400", inf},
                                                    {"-1e400", -inf},
                                                    {"1e-400", 0.0},
                                                    {"inf", inf},
                                                    {"1,5", std::nullopt},
                                                    {"1.5x", std::nullopt},
                                                    {" 1.5", std::nullopt},
                                                    {"+-1", std::nullopt},
                                                    {"", std::nullopt},
                                                    {"-", std::nullopt}}) {
    EXPECT_EQ(parse_real(c.text), c.value) << c.text;
  }
  EXPECT_TRUE(std::isnan(*parse_real("nan")));

  EXPECT_EQ(parse_integer("42"), 42);
  EXPECT_EQ(parse_integer("-9223372036854775808"), std::numeric_limits<long long>::min());
  EXPECT_EQ(parse_integer("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_integer("4.0"), std::nullopt);
  EXPECT_EQ(parse_integer("+"), std::nullopt);

  EXPECT_EQ(format_fixed(1.5, 1), "1.5");
  EXPECT_EQ(format_fixed(0.6, 2), "0.60");
  EXPECT_EQ(format_fixed(2.675, 2), "2.67");  // the binary value lies below the half, as printf has it
  EXPECT_EQ(format_fixed(-0.04, 1), "-0.0");
  EXPECT_EQ(format_fixed(1234567.891, 0), "1234568");
  EXPECT_EQ(format_fixed(12.345, 1), "12.3");
}

// Tesseract writes its table with a point ("96.5") whatever the locale; a comma reader dropped every
// word as unreadable, and the screen came back empty.
TEST_F(CommaLocale, WordTableKeepsItsWords) {
  const std::string tsv =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
      "5\t1\t1\t1\t1\t1\t10.0\t20\t30\t12\t96.5\tКакая\n"
      "5\t1\t1\t1\t1\t2\t45\t20\t50.5\t12\t91.25\tфункция\n"
      "5\t1\t1\t1\t2\t1\t10\t40\t40\t12\t29.5\tшум\n";
  const auto words = parse_tsv(tsv);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1].width, 50.5);
  const auto lines = lines_from_words(words, 1);
  ASSERT_EQ(lines.size(), 1u);  // the 29.5 word is under the confidence bar, the others pass it
  EXPECT_EQ(lines[0].text, "Какая функция");
}

TEST_F(CommaLocale, ConfigValuesStoredAsTextReadBack) {
  test::TempDir dir;
  const std::string path = dir.file("config.json");
  Config cfg;
  cfg.set("click_delay", "1.5");
  cfg.set("mouse_speed", 0.6);
  cfg.set("lines_above", "12");
  cfg.save(path);
  const ConfigPtr back = load_cfg(path);
  EXPECT_EQ(back->real("click_delay", 0), 1.5);
  EXPECT_EQ(back->real("mouse_speed", 0), 0.6);
  EXPECT_EQ(back->integer("lines_above", 0), 12);
  EXPECT_NE(test::read_file(path).find("0.6"), std::string::npos);
  EXPECT_THROW(json_real(json("1,5")), ConfigValueError);

  // What the settings panel reads from its fields.
  EXPECT_EQ(panel_value(json(1.0), json(" 1.5 ")), json(1.5));
  EXPECT_EQ(read_decimal("0.25"), 0.25);
  EXPECT_EQ(read_decimal("1e999"), std::numeric_limits<double>::infinity());
}

TEST_F(CommaLocale, LogLineElapsedHasAPoint) {
  const std::string line = format_log_line("масштаб", 1000.0, 999.9);
  EXPECT_NE(line.find(" +    0.1s] масштаб"), std::string::npos) << line;
  EXPECT_NE(format_log_line("x", 12345.25, 0).find(" +12345.2s] x"), std::string::npos);
}

}  // namespace
