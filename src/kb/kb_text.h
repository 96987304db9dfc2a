#pragma once
// Text helpers of the knowledge code: UTF-8 in and out, and the few Unicode rules that the course
// search and the answer bank depend on. Everything works on code points, so lengths, cuts and
// "characters" mean the same for Cyrillic as for Latin text.
#include <string>
#include <string_view>
#include <vector>

namespace orvik::kbtext {

// What to do with bytes that are not valid UTF-8: drop them (course files) or put U+FFFD in their
// place (answer files and learned pairs, so that no question is silently glued to its neighbour).
enum class BadBytes { Drop, Replace };

std::u32string decode_utf8(std::string_view s, BadBytes mode = BadBytes::Replace);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
// Valid UTF-8 with the same text; invalid bytes become U+FFFD.
std::string sanitize_utf8(std::string_view s);
// Number of code points (invalid bytes count one each).
size_t count_chars(std::string_view utf8);

// White space as the rest of the program's text rules understand it (Unicode spaces, the ASCII
// control separators 0x1c-0x1f included).
bool is_space(char32_t c);
std::u32string_view strip(std::u32string_view s);
bool is_blank(std::u32string_view s);

// Lower case with the full Unicode mapping (U+0130 becomes "i" and a combining dot).
void append_lower(std::u32string& out, char32_t c);
std::u32string lower(std::u32string_view s);

// Cuts a text at blank lines (a line break, any white space, a line break); the pieces are not
// trimmed.
std::vector<std::u32string_view> split_blank_lines(std::u32string_view s);
// Cuts a text at "\n".
std::vector<std::u32string_view> split_lines(std::u32string_view s);

// Line ends of every platform ("\r\n", "\r") become "\n"; a leading byte-order mark is dropped.
std::u32string clean_text(std::u32string s);

}  // namespace orvik::kbtext
