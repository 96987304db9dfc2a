#pragma once
// Text rules of the answer bank: the option prefix, normalisation and similarity. Stored questions
// and screen lines are both normalised, so recognition noise in case, punctuation and option
// letters does not stop a known question from being found.
#include <string>
#include <string_view>

namespace orvik {

// An option prefix at the start of a text: optional white space, one letter (a-z, а-я, ё, any case)
// or one or two digits, optional white space, ")", "." or ":", then white space. "a) ", "б. ",
// "12: ".
struct OptPrefixRe {
  // Length of the prefix at the start of `s` (in code points), 0 when there is none.
  size_t match(std::u32string_view s) const;
};
inline constexpr OptPrefixRe kOptionPrefix{};

// Lower case, "ё" -> "е", one option prefix removed, every run of other characters than a-z, а-я,
// 0-9 and the space turned into one space, white space collapsed and trimmed.
std::string bank_normalize(std::string_view text);
std::u32string bank_normalize(std::u32string_view text);
// bank_normalize in two steps, for texts joined from pieces: the case step goes character by
// character, so the pieces lowered and joined are the join lowered. The second step writes into
// `out`, replacing what it held, so that loops keep one buffer.
std::u32string bank_lower(std::u32string_view text);
void bank_normalize_lowered_into(std::u32string_view lowered, std::u32string& out);
// The second step without removing the option prefix (the words of a line as they stand).
void norm_words_lowered_into(std::u32string_view lowered, std::u32string& out);

// Similarity of two normalised texts, 0..1: the stored text first, the screen text second. When both
// have 12 characters or more and one contains the other, at least 0.9.
double bank_similarity(std::string_view a, std::string_view b);
double bank_similarity(std::u32string_view a, std::u32string_view b);

}  // namespace orvik
