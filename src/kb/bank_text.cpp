/*
 * Turns question texts into a plain comparable form and scores how alike two such forms are. Text
 * is first lowered, then may lose one option prefix, and is then filtered to letters, digits and
 * single spaces. The UTF-8 overloads decode and pass on to the code point versions, and similarity
 * expects texts that have already been through these steps.
 */
#include "kb/bank_text.h"

#include <QChar>
#include <algorithm>

#include "app/utf8.h"
#include "kb/terms.h"
#include "screen/text_ratio.h"

namespace orvik {

namespace {
bool prefix_letter(char32_t c) { return WordRe::is_word_char(c) && !(c >= '0' && c <= '9'); }
bool kept(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= U'а' && c <= U'я') || c == U' ';
}
constexpr size_t kContainMin = 12;
constexpr double kContainFloor = 0.9;
}  // namespace

size_t OptPrefixRe::match(std::u32string_view s) const {
  using utf8::is_space;
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size()) return 0;
  if (prefix_letter(s[i])) {
    ++i;
  } else if (QChar::isDigit(s[i])) {
    ++i;
    if (i < s.size() && QChar::isDigit(s[i])) ++i;
  } else {
    return 0;
  }
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || (s[i] != U')' && s[i] != U'.' && s[i] != U':')) return 0;
  ++i;
  // White space after the mark is required, so "3.14" and "a)x" give 0, while "12: x" gives 4.
  if (i >= s.size() || !is_space(s[i])) return 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

std::u32string bank_lower(std::u32string_view text) {
  std::u32string low = utf8::lower(text);
  // "ё" lies outside the а-я range that kept() accepts, so without this step "ёлка" would
  // normalise to "лка" instead of "елка".
  for (char32_t& c : low)
    if (c == U'ё') c = U'е';
  return low;
}

namespace {
void norm_lowered(std::u32string_view low, bool remove_prefix, std::u32string& out) {
  std::u32string_view rest(low);
  // Must run before the filter, which turns ")" into a space: "a) cat" gives "cat", not "a cat".
  if (remove_prefix) rest.remove_prefix(kOptionPrefix.match(rest));
  // Other characters become spaces, and every run of spaces one space; trimmed at both ends.
  out.resize(rest.size());
  size_t o = 0;
  for (char32_t c : rest) {
    if (!kept(c)) c = U' ';
    // Leading and repeated spaces are never written, so at most one trailing space is left to
    // trim.
    if (c == U' ' && (o == 0 || out[o - 1] == U' ')) continue;
    out[o++] = c;
  }
  if (o > 0 && out[o - 1] == U' ') --o;
  out.resize(o);
}

std::u32string norm_lowered(std::u32string_view low, bool remove_prefix) {
  std::u32string out;
  norm_lowered(low, remove_prefix, out);
  return out;
}
}  // namespace

std::u32string bank_normalize(std::u32string_view text) { return norm_lowered(bank_lower(text), true); }
void bank_normalize_lowered_into(std::u32string_view lowered, std::u32string& out) { norm_lowered(lowered, true, out); }
void norm_words_lowered_into(std::u32string_view lowered, std::u32string& out) { norm_lowered(lowered, false, out); }

std::string bank_normalize(std::string_view text) {
  return utf8::encode(bank_normalize(std::u32string_view(utf8::decode(text))));
}

double bank_similarity(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0.0;
  const double r = text_ratio(a, b);
  // The length minimum keeps a short text found inside a long one from scoring 0.9.
  if (a.size() >= kContainMin && b.size() >= kContainMin &&
      (a.find(b) != std::u32string_view::npos || b.find(a) != std::u32string_view::npos))
    return std::max(kContainFloor, r);
  return r;
}

double bank_similarity(std::string_view a, std::string_view b) {
  return bank_similarity(std::u32string_view(utf8::decode(a)), std::u32string_view(utf8::decode(b)));
}

}  // namespace orvik
