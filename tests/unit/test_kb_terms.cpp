// Terms are the shared vocabulary of the course search and the answer bank: if they drift, both
// stop finding things. Cases cover the stop list, the length rule, stemming and Unicode case.
#include <gtest/gtest.h>

#include <QString>

#include "app/utf8.h"
#include "kb/terms.h"

namespace orvik {
namespace {

using Terms = std::vector<std::string>;

TEST(KbTerms, Table) {
  struct Case {
    std::string text;
    Terms want;
  };
  const std::vector<Case> cases = {
      {"Ещё 2024 мотивационный the", {"2024", "мотива"}},
      // Two-digit numbers count; two-letter words do not.
      {"12 ab яд 7", {"12", "7"}},
      {"Мотивации МОТИВАЦИЯ мотивационный", {"мотива", "мотива", "мотива"}},
      // Order and repetitions are kept.
      {"план, контроль; план!", {"план", "контро", "план"}},
      // Words are runs of letters and digits: punctuation and other scripts separate them.
      {"SWOT-анализ x1y2z3 über", {"swot", "анализ", "x1y2z3", "ber"}},
      // Ё anywhere becomes е, also in the stem.
      {"Ёлочный ЁЖИК", {"елочны", "ежик"}},
      // The vocabulary of test questions is not content.
      {"Выберите правильный вариант ответа из перечисленных", {}},
      {"Which of the following is true for Management and for teams", {"which", "follow", "true", "manage", "teams"}},
      // The Kelvin sign lower-cases to k; the dotted capital I to i and a combining dot (which ends a word).
      {"\u212Aaizen \u0130nnovation", {"kaizen", "nnovat"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_terms(c.text), c.want) << c.text;
}

// The answer bank looks terms up by their packed keys: the keys of a text are those of its terms,
// and two terms share a key only when they are the same term.
TEST(KbTerms, KeysFollowTheTerms) {
  const std::string text =
      "Ещё 2024 мотивационный мотив мотивы 12 7 123456789 1234567 SWOT-анализ x1y2z3 \u212Aaizen kaizen "
      "Ёлочный елочный елочн елочны ёж ежи ежик ЁЖИКИ абвгде гдеабв";
  const auto terms = search_terms(text);
  const auto keys = search_term_keys(utf8::decode(text));
  ASSERT_EQ(keys.size(), terms.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    EXPECT_EQ(keys[i], term_key(terms[i])) << terms[i];
    for (size_t j = 0; j < terms.size(); ++j)
      EXPECT_EQ(keys[i] == keys[j], terms[i] == terms[j]) << terms[i] << " / " << terms[j];
  }
}

TEST(KbTerms, EveryStopWordIsDroppedInAnyCase) {
  EXPECT_EQ(stop_words().size(), 182u);
  for (const auto& w : stop_words()) {
    EXPECT_TRUE(search_terms(w).empty()) << w;
    const std::string upper = QString::fromStdString(w).toUpper().toStdString();
    EXPECT_TRUE(search_terms(upper).empty()) << upper;
  }
  // Stop words are whole words: a longer word that starts with one is content.
  EXPECT_EQ(search_terms("также такженный"), Terms{"такжен"});
  // "её" is a stop word through the ё rule.
  EXPECT_TRUE(search_terms("ЕЁ её").empty());
}

TEST(KbTerms, WordPattern) {
  const std::u32string text = U"Цели: SMART-цели, 5 шт.";
  std::vector<std::u32string> words;
  for (auto w : kWordRe.findall(text)) words.emplace_back(w);
  EXPECT_EQ(words, (std::vector<std::u32string>{U"Цели", U"SMART", U"цели", U"5", U"шт"}));
}

}  // namespace
}  // namespace orvik
