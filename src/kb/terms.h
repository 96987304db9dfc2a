#pragma once
// Terms: the crude stemmer shared by the course search and the answer bank. A term is a word of at
// least three characters (or a number of any length) that is not a stop word, cut to its first six
// characters, so that "мотивации", "мотивация" and "мотивационный" all meet as "мотива".
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvik {

// A word is a maximal run of a-z, а-я, ё and 0-9, matched without regard to case (so the letters
// whose case partner lies in those ranges, such as the Kelvin sign or dotless i, belong too).
struct WordRe {
  static bool is_word_char(char32_t c);
  // Every word of `s` in order, as views into `s`.
  std::vector<std::u32string_view> findall(std::u32string_view s) const;
};
inline constexpr WordRe kWordRe{};

// The 182 stop words: Russian function words, the vocabulary of test questions themselves and
// English function words; compared with whole lower-cased words (after "ё" became "е").
const std::unordered_set<std::string>& stop_words();

// The terms of a text in text order, repetitions kept.
std::vector<std::string> search_terms(std::string_view text_utf8);
std::vector<std::string> search_terms(std::u32string_view text);

}  // namespace orvik
