#pragma once
// Keys of the service: six characters from an alphabet without look-alike characters, made with
// the kernel's random source; constant-time comparison; a short hash that logs may show.
#include <string>
#include <string_view>

namespace orvik::svc {

inline constexpr std::string_view kKeyAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kKeyLength = 6;

// A fresh key (32 letters = 5 bits per character, so every character is uniform).
std::string make_key();
// Random bytes as hex (ids of holds, answers). Throws std::system_error when the kernel refuses.
std::string random_hex(size_t bytes);

// The key as the program sends it: trimmed and upper-cased.
std::string normalize_key(std::string_view raw);
// Six characters of the alphabet.
bool well_formed_key(std::string_view key);

// Compares without an early exit, so the time does not tell how many leading characters matched.
bool equal_constant_time(std::string_view a, std::string_view b);

// SHA-256 as lower-case hex.
std::string sha256_hex(std::string_view data);
// What the database indexes keys by.
std::string key_hash(std::string_view key);
// What logs show instead of a key: the first 8 hex digits of its hash.
std::string key_tag(std::string_view key);

}  // namespace orvik::svc
