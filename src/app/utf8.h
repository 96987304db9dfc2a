#pragma once
// UTF-8 text as the whole program understands it: decoding and encoding, white space, lower case,
// lengths and cuts in code points, and the line rules of text files. Matching, search and display
// all work on code points, so "characters" mean the same for Cyrillic as for Latin text, and there is
// one idea of what white space is.
#include <string>
#include <string_view>
#include <vector>

namespace orvik::utf8 {

// What to do with bytes that are not valid UTF-8: drop them (course files) or put U+FFFD in their
// place, once per maximal invalid subpart, so that no text is silently glued to its neighbour.
enum class BadBytes { Drop, Replace };

std::u32string decode(std::string_view s, BadBytes mode = BadBytes::Replace);
// The same into `out`, reusing its capacity (for loops over many lines).
void decode_into(std::string_view s, std::u32string& out, BadBytes mode = BadBytes::Replace);
// Surrogates and values beyond U+10FFFF are written as U+FFFD.
std::string encode(std::u32string_view s);
void append(std::string& out, char32_t c);
// Whether every byte sequence is well-formed UTF-8 (the rules decode() applies).
bool valid(std::string_view s);
// Valid UTF-8 with the same text; invalid bytes become U+FFFD.
std::string sanitize(std::string_view s);
// Number of code points (each invalid subpart counts one).
size_t length(std::string_view s);
// The first `n` code points of `s` (all of it when shorter); never cuts inside a character.
std::string cut(std::string_view s, size_t n);

// Unicode white space: the ASCII blanks, the separators U+001C..U+001F, NEL, NBSP and the Unicode
// spaces and line and paragraph separators.
bool is_space(char32_t c);
std::u32string_view strip(std::u32string_view s);
std::string strip(std::string_view s);
bool is_blank(std::u32string_view s);

// Full Unicode lower case (U+0130 becomes "i" and a combining dot above).
void append_lower(std::u32string& out, char32_t c);
std::u32string lower(std::u32string_view s);
std::string lower(std::string_view s);

// Cuts a text at "\n".
std::vector<std::u32string_view> split_lines(std::u32string_view s);
// Cuts a text at blank lines (a line break, any white space, a line break); pieces are not trimmed.
std::vector<std::u32string_view> split_blank_lines(std::u32string_view s);
// Line ends of every platform ("\r\n", "\r") become "\n"; a leading byte-order mark is dropped.
std::u32string clean_text(std::u32string s);

}  // namespace orvik::utf8
