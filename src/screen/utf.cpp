/*
 * Converts text between UTF-8 and code points and builds counting, trimming and lower-casing on
 * that. The decoder that fills a caller's buffer does the work for the returning overload, for the
 * length and for trimming; lower-casing goes through QString instead. Neither direction reports an
 * error: what is no valid code point comes out as U+FFFD.
 */
#include "screen/utf.h"

#include <QString>

namespace orvik {

void utf8_to_u32(std::string_view s, std::u32string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // `min` is the smallest value that needs this many bytes. It refuses overlong forms: C0 80
    // decodes to 0, below 0x80, and becomes U+FFFD.
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + static_cast<size_t>(extra) >= n) {
      // Truncated sequence at the end of the text.
      out.push_back(0xFFFD);
      // Stepping one byte, not the whole remainder, gives a cut-off E2 82 two U+FFFD, one per
      // byte.
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char cc = p[i + static_cast<size_t>(k)];
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, so a good character after it survives: E2 41 42 gives
      // U+FFFD, A, B.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
}

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  // Each byte yields at most one code point, so this capacity is enough.
  out.reserve(s.size());
  utf8_to_u32(s, out);
  return out;
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    // Surrogates have no UTF-8 form; replaced here, before the length is chosen, they take the
    // three-byte branch.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

size_t utf8_length(std::string_view s) {
  // Kept per thread, so repeated calls reuse its capacity.
  thread_local std::u32string buf;
  utf8_to_u32(s, buf);
  return buf.size();
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string strip_text(std::string_view s) {
  const std::u32string u = utf8_to_u32(s);
  size_t b = 0, e = u.size();
  while (b < e && is_unicode_space(u[b])) ++b;
  while (e > b && is_unicode_space(u[e - 1])) --e;
  // With nothing to trim the input bytes return unchanged, malformed ones included; a trimmed text
  // is re-encoded and carries U+FFFD in their place.
  if (b == 0 && e == u.size()) return std::string(s);
  return u32_to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string lower_text(std::string_view s) {
  // QString applies the full (special-casing) lower-case mappings of the Unicode tables.
  const QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  const QByteArray b = q.toLower().toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace orvik
