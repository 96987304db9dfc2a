#pragma once
// UTF-8 <-> UTF-32 conversion and the few code-point level text operations the screen code needs.
// Fuzzy matching works on code points, never on bytes, so every comparison goes through these.
#include <string>
#include <string_view>

namespace orvik {

// Decodes UTF-8; malformed bytes become U+FFFD each, so decoding never fails.
std::u32string utf8_to_u32(std::string_view s);
// Appends the code points to `out` (reuses its capacity; cleared first).
void utf8_to_u32(std::string_view s, std::u32string& out);
std::string u32_to_utf8(std::u32string_view s);

// Number of code points in a UTF-8 text (malformed bytes count one each).
size_t utf8_length(std::string_view s);

// Unicode whitespace: the ASCII blanks, the separators U+001C..U+001F, NEL, NBSP and the Unicode
// spaces and line and paragraph separators.
bool is_unicode_space(char32_t c);
// Trims that whitespace from both ends of a UTF-8 text.
std::string strip_text(std::string_view s);

// Full Unicode lower-casing (one code point may become several, e.g. U+0130).
std::string lower_text(std::string_view s);

}  // namespace orvik
