#pragma once
// Terms: the crude stemmer shared by the course search and the answer bank. A term is a word of at
// least three characters (or a number of any length) that is not a stop word, cut to its first six
// characters, so that "мотивации", "мотивация" and "мотивационный" all meet as "мотива".
#include <cstddef>
#include <cstdint>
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

// A term in two machine words, 21 bits for each of its (at most six) characters: compared and
// hashed without touching memory elsewhere.
struct TermKey {
  uint64_t lo = 0, hi = 0;
  bool operator==(const TermKey&) const = default;
};
struct TermKeyHash {
  // A product's higher bits are the better mixed: they are moved down.
  size_t operator()(const TermKey& k) const noexcept {
    return static_cast<size_t>((k.lo * 0x9E3779B97F4A7C15ull) ^ (k.hi * 0xC2B2AE3D27D4EB4Full)) >> 7;
  }
};
// The key of a term as search_terms gives it.
TermKey term_key(std::string_view term_utf8);
// The keys of search_terms(text), in the same order.
std::vector<TermKey> search_term_keys(std::u32string_view text);

}  // namespace orvik
