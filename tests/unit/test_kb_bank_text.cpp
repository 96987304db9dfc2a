// Normalisation and similarity decide whether a recognised line is "the same question": option
// letters, case, punctuation and ё must not matter; containment lifts a split question to 0.9.
#include <gtest/gtest.h>

#include "kb/bank_text.h"

namespace orvik {
namespace {

TEST(KbBankText, OptionPrefix) {
  struct Case {
    std::u32string text;
    size_t want;
  };
  const std::vector<Case> cases = {
      {U"a) текст", 3},    {U"Б. текст", 3},     {U"12: текст", 4},  {U"  в )  текст", 7},
      {U"ё) текст", 3},    {U"Z.\tтекст", 3},    {U"٣) текст", 3},   // any decimal digit
      {U"123) текст", 0},  {U"ab) текст", 0},    {U"a)текст", 0},    {U"a - текст", 0},
      {U"a)", 0},          {U"", 0},             {U"1)  ", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(kOptionPrefix.match(c.text), c.want);
}

TEST(KbBankText, Norm) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"a) Что такое Мотивация?", "что такое мотивация"},
      {"12: Ёлка — это ЕЛЬ!", "елка это ель"},
      {"  Б.  Контроль", "контроль"},
      {"a) b) два префикса", "b два префикса"},  // only one is removed
      {"123) не префикс", "123 не префикс"},
      {"a)слитно", "a слитно"},
      {"tab\tand\nline  breaks", "tab and line breaks"},
      {"e-mail: x@y.ru", "e mail x y ru"},
      {"\u0130stanbul", "i stanbul"},  // full lower-casing: i + combining dot
      {"", ""},
      {" ?! ", ""},
      {"Bad \xFF byte", "bad byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(bank_normalize(c.text), c.want) << c.text;
}

TEST(KbBankText, Similarity) {
  // Same question up to an option prefix, case and punctuation.
  EXPECT_DOUBLE_EQ(bank_similarity(bank_normalize("что такое мотивация"), bank_normalize("1) Что такое, мотивация?")), 1.0);
  EXPECT_DOUBLE_EQ(bank_similarity("", "что-то"), 0.0);
  EXPECT_DOUBLE_EQ(bank_similarity("что-то", ""), 0.0);
  // Containment with both sides of 12+ characters: at least 0.9.
  const std::string q = bank_normalize("Что такое мотивация");
  const std::string window = bank_normalize("Вопрос 5. Что такое мотивация персонала в современной организации");
  EXPECT_DOUBLE_EQ(bank_similarity(q, window), 0.9);
  EXPECT_DOUBLE_EQ(bank_similarity(window, q), 0.9);
  // Under 12 characters containment does not count.
  EXPECT_LT(bank_similarity("мотивация", "теория мотивация труда"), 0.9);
  // A 12-character text contained in a longer one does.
  EXPECT_DOUBLE_EQ(bank_similarity("мотивация тр", "теория мотивация труда и отдыха и сна"), 0.9);
}

}  // namespace
}  // namespace orvik
