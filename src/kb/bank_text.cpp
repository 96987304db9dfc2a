#include "kb/bank_text.h"

#include <QChar>
#include <algorithm>

#include "kb/kb_text.h"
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
  using kbtext::is_space;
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
  if (i >= s.size() || !is_space(s[i])) return 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

std::u32string _norm(std::u32string_view text) {
  std::u32string low;
  low.reserve(text.size());
  for (char32_t c : text) kbtext::append_lower(low, c);
  for (char32_t& c : low)
    if (c == U'ё') c = U'е';
  std::u32string_view rest(low);
  rest.remove_prefix(_OPT_PREFIX.match(rest));
  // Other characters become spaces, and every run of spaces one space; trimmed at both ends.
  std::u32string out;
  out.reserve(rest.size());
  for (char32_t c : rest) {
    if (!kept(c)) c = U' ';
    if (c == U' ' && (out.empty() || out.back() == U' ')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

std::string _norm(std::string_view text) {
  return kbtext::encode_utf8(_norm(std::u32string_view(kbtext::decode_utf8(text))));
}

double _sim(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0.0;
  const double r = text_ratio(a, b);
  if (a.size() >= kContainMin && b.size() >= kContainMin &&
      (a.find(b) != std::u32string_view::npos || b.find(a) != std::u32string_view::npos))
    return std::max(kContainFloor, r);
  return r;
}

double _sim(std::string_view a, std::string_view b) {
  return _sim(std::u32string_view(kbtext::decode_utf8(a)), std::u32string_view(kbtext::decode_utf8(b)));
}

}  // namespace orvik
