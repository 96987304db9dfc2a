/*
 * Converts between UTF-8 and UTF-32 and offers the text operations that must work on code points
 * rather than bytes. The functions on UTF-8 mostly decode, call the UTF-32 form and encode again,
 * with a shortcut for plain ASCII. The UTF-32 strip and split functions return views into the
 * caller's text, which must outlive them.
 */
#include "app/utf8.h"

#include <QChar>

namespace orvik::utf8 {

void decode_into(std::string_view s, std::u32string& out, BadBytes mode) {
  // Written by index into a buffer sized for the worst case: this runs over whole course folders,
  // answer files and every recognised line, where a push_back per character is measurably slow.
  out.resize(s.size());
  // Each step of the loop consumes at least one byte and writes at most one code point, so o never
  // passes i and the buffer cannot overflow.
  size_t o = 0;
  const size_t n = s.size();
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto bad = [&] {
    // In the other mode nothing is written and the bad unit disappears from the result.
    if (mode == BadBytes::Replace) out[o++] = U'\uFFFD';
  };
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out[o++] = b;
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // The lead byte gives the number of bytes to follow and the top bits of the code point. For D0
    // 9F, need is 1 and cp starts as 0x10; the second byte makes it 0x10 * 64 + 0x1F = 0x41F.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      bad();
      ++i;
      continue;
    }
    // The maximal valid prefix of a sequence counts as one bad unit, as decoders usually do.
    size_t k = 1;
    for (; k <= static_cast<size_t>(need); ++k) {
      if (i + k >= n) break;
      const unsigned char c = byte(i + k);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The loop ended early, and k counts the bytes that did fit. In E2 82 41 it stops at k = 2, so
    // E2 82 becomes one bad unit and 41 is read afresh as "A".
    if (k <= static_cast<size_t>(need)) {
      bad();
      i += k;
      continue;
    }
    out[o++] = cp;
    i += need + 1;
  }
  out.resize(o);
}

std::u32string decode(std::string_view s, BadBytes mode) {
  std::u32string out;
  decode_into(s, out, mode);
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Surrogates have no UTF-8 form, so U+FFFD is written in their place.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // These are the three bytes of U+FFFD, used for values beyond U+10FFFF.
    out += "\xEF\xBF\xBD";
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char32_t c : s) append(out, c);
  return out;
}

namespace {
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

// Applies the same lead-byte table and second-byte ranges as decode_into, but stops at the first
// error. A change to one has to be made in the other, or they will disagree about which text is
// well formed.
bool valid(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // i + need is the index of the last byte of the sequence, so a sequence cut off by the end of
    // the text is rejected before the loop reads past it.
    if (i + need >= n) return false;
    for (size_t k = 1; k <= need; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

std::string sanitize(std::string_view s) { return is_ascii(s) ? std::string(s) : encode(decode(s)); }

size_t length(std::string_view s) {
  if (is_ascii(s)) return s.size();
  // The buffer keeps its capacity between calls, which spares an allocation each time; being per
  // thread, it needs no lock.
  thread_local std::u32string buf;
  decode_into(s, buf);
  return buf.size();
}

// Counts the bytes that start a character and cuts just before start number n + 1, so no sequence
// is split. With n = 2, "Да!" is cut at byte 4, after two letters of two bytes each. A text of n
// characters or fewer comes back whole.
std::string cut(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

bool is_space(char32_t c) {
  // 0x1C to 0x1F count as white space too, as in Python's str.strip().
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view strip(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string strip(std::string_view s) {
  if (is_ascii(s)) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
  }
  const std::u32string u = decode(s);
  const std::u32string_view kept = strip(std::u32string_view(u));
  // With nothing trimmed, the original bytes are returned and the encoding is skipped.
  return kept.size() == u.size() ? std::string(s) : encode(kept);
}

bool is_blank(std::u32string_view s) { return strip(s).empty(); }

// The Cyrillic ranges are plain offsets: U+0410 + 32 is U+0430, and U+0401 + 80 is U+0451. lower()
// repeats this mapping in its fast loop, so the two must change together.
void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
  } else if (c >= 0x410 && c <= 0x42F) {
    out.push_back(c + 32);
  } else if (c >= 0x400 && c <= 0x40F) {
    out.push_back(c + 80);
  } else if (c >= 0x430 && c <= 0x45F) {
    out.push_back(c);
  } else if (c == 0x130) {
    // The one unconditional lower-case mapping that yields two code points.
    out.push_back(U'i');
    out.push_back(0x307);
  } else {
    out.push_back(QChar::toLower(c));
  }
}

std::u32string lower(std::u32string_view s) {
  if (s.find(char32_t{0x130}) != std::u32string_view::npos) {
    // The one character that grows: the plain way.
    std::u32string out;
    for (char32_t c : s) append_lower(out, c);
    return out;
  }
  // Without U+0130 each character maps to exactly one, so the output can be sized beforehand and
  // filled by index.
  std::u32string out(s.size(), 0);
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c < 0x80)
      out[i] = c >= 'A' && c <= 'Z' ? c + 32 : c;
    else if (c >= 0x410 && c <= 0x42F)
      out[i] = c + 32;
    else if (c >= 0x400 && c <= 0x40F)
      out[i] = c + 80;
    else if (c >= 0x430 && c <= 0x45F)
      out[i] = c;  // Cyrillic small letters, most of any Russian text
    else
      out[i] = QChar::toLower(c);
  }
  return out;
}

std::string lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  // The decoded temporary lives until the end of the whole expression, so the view of it stays
  // valid while lower() runs.
  return encode(lower(std::u32string_view(decode(s))));
}

std::vector<std::u32string_view> split_lines(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  size_t start = 0;
  // i runs one past the last character so that the final line is pushed as well. An empty text
  // gives one empty line, and "a\n" gives "a" and "".
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == U'\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Splits where two line breaks have only white space between them. "a\n \n\tb" gives "a" and
// "\tb": the whole gap is dropped, but the indent after its last line break stays with the next
// block.
std::vector<std::u32string_view> split_blank_lines(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    if (s[i] != U'\n') {
      ++i;
      continue;
    }
    // The white space after this line break reaches back to its last line break.
    size_t last_nl = std::u32string_view::npos;
    for (size_t j = i + 1; j < s.size() && is_space(s[j]); ++j)
      if (s[j] == U'\n') last_nl = j;
    if (last_nl == std::u32string_view::npos) {
      ++i;
      continue;
    }
    out.push_back(s.substr(start, i - start));
    start = i = last_nl + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

// Drops a leading byte order mark and turns both CR LF and a lone CR into one line feed, so
// "a\r\r\nb" becomes "a\n\nb".
std::u32string clean_text(std::u32string s) {
  size_t start = !s.empty() && s[0] == 0xFEFF ? 1 : 0;
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = start; i < s.size(); ++i) {
    if (s[i] == U'\r') {
      out.push_back(U'\n');
      if (i + 1 < s.size() && s[i + 1] == U'\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace orvik::utf8
