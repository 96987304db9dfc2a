#pragma once
// Fuzzy text similarity used by every fuzzy comparison of the program, and the answer-as-list helper.
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"

namespace orvik {

// Ratcliff/Obershelp similarity (gestalt pattern matching) over code points, with the automatic
// "popular character" rule applied to `b` (when b has 200+ characters, characters occurring more than
// len(b)/100 + 1 times only extend matches, never seed them). The result equals Python's
// difflib.SequenceMatcher(None, a, b).ratio(): 2*M / (len(a) + len(b)), 1.0 for two empty texts.
// Not symmetric. Thread-safe; works in per-thread scratch buffers, so repeated calls do not allocate.
double text_ratio(std::u32string_view a, std::u32string_view b);
double text_ratio(const std::string& a_utf8, const std::string& b_utf8);  // decodes UTF-8 first

// Total length M of the matching blocks of a and b (the numerator's half of the ratio).
size_t matching_chars(std::u32string_view a, std::u32string_view b);

// An answer as a list of non-blank texts: a JSON array gives the trimmed text form of each item,
// blank ones left out; null and "" give nothing; anything else gives its trimmed text form (if any).
std::vector<std::string> as_list(const json& x);

}  // namespace orvik
