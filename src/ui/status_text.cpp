/*
 * Turns status strings and answer payloads into the pieces a status card displays, and picks
 * Russian plural forms. parse_status splits a string: its first line gives the state and title,
 * and later lines become chips or body. answer_content builds similar pieces from structured
 * fields and adds the caption. The functions keep no state between calls, so their order does not
 * matter.
 */
#include "ui/status_text.h"

#include <cstdlib>
#include <QString>
#include <algorithm>
#include <map>
#include <regex>

#include "app/numbers.h"

namespace orvik {
namespace {
const char* const kWs = " \t\r\n\f\v";

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(kWs);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(kWs) - b + 1);
}

// Length in bytes of the UTF-8 sequence that starts at s[i].
size_t cp_len(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xF0 >> 3 is 0x1E, so 📚 counts four bytes. A stray
  // continuation byte counts as one, and the min below keeps a truncated sequence inside the
  // string.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, s.size() - i);
}

const std::string kVs16 = "\xEF\xB8\x8F";  // U+FE0F
const std::string kBooks = "📚";
}  // namespace

StatusParts parse_status(const std::string& text) {
  StatusParts out;
  const std::string t = trim(text);
  const size_t nl = t.find('\n');
  std::string first = t.substr(0, nl);
  const std::string rest = nl == std::string::npos ? "" : t.substr(nl + 1);

  out.state = CardState::Info;
  if (!first.empty()) {
    const size_t n = cp_len(first, 0);
    // An unknown first character is not consumed: it stays in the title and the state remains
    // Info.
    if (const auto st = state_for_icon(first.substr(0, n))) {
      out.state = *st;
      std::string r = first.substr(n);
      size_t i = 0;
      while (i < r.size()) {
        // A variation selector after the icon would otherwise stay, invisible, at the front of the
        // title.
        if (r.compare(i, kVs16.size(), kVs16) == 0) i += kVs16.size();
        else if (r[i] == ' ') ++i;
        else break;
      }
      first = trim(r.substr(i));
    }
  }
  out.title = first;

  std::string body;
  size_t pos = 0;
  while (nl != std::string::npos && pos <= rest.size()) {
    size_t e = rest.find('\n', pos);
    const std::string line = rest.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    // The mark counts only at the very start of the untrimmed line; an indented one goes to the
    // body. "📚a; ;b" gives the chips a and b.
    if (line.rfind(kBooks, 0) == 0) {
      const std::string names = line.substr(kBooks.size());
      size_t p = 0;
      while (true) {
        size_t sc = names.find(';', p);
        const std::string name = trim(names.substr(p, sc == std::string::npos ? std::string::npos : sc - p));
        if (!name.empty()) out.chips.push_back(name);
        if (sc == std::string::npos) break;
        p = sc + 1;
      }
    } else if (!trim(line).empty()) {
      if (!body.empty()) body += "\n";
      body += line;
    }
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  out.body = body;
  return out;
}

CardContent answer_content(const AnswerInfo& info) {
  CardContent c;
  c.caption = "ОТВЕТ";
  const std::string num = info.num.is_null() ? "" : json_text(info.num);
  if (!num.empty()) c.caption += "  ·  № " + num;
  if (info.clicked) c.caption += "  ·  выбрано";
  c.caption += "  ·  " + format_fixed(info.secs, 1) + " с";

  c.body = info.why;
  if (!info.found)
    c.body += (c.body.empty() ? "" : "\n") + std::string("Вариант на экране не найден — выберите вручную.");

  // Whitespace must follow the number: "3.2 Law" becomes "Law", while "3D" stays whole.
  static const std::regex leading_number(R"(^\d+(\.\d+)?\s+)");
  for (const auto& s : info.sources) c.chips.push_back(std::regex_replace(s, leading_number, ""));

  for (const auto& a : info.answers) c.title += (c.title.empty() ? "" : "\n") + a;
  if (info.answers.empty()) c.title = "?";
  c.state = info.from_bank ? CardState::Bank : CardState::Answer;
  return c;
}

std::string plural_ru(long long n, const std::string& one, const std::string& few, const std::string& many) {
  // Unsigned, so that the most negative count has an absolute value too.
  const unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  // The teens are the exception: 21 takes `one`, but 11 and 111 fall through to `many`.
  if (m % 10 == 1 && m % 100 != 11) return one;
  if (m % 10 >= 2 && m % 10 <= 4 && !(m % 100 >= 12 && m % 100 <= 14)) return few;
  return many;
}

}  // namespace orvik
