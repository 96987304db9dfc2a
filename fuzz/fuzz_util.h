#pragma once
// Shared bits of the fuzz harnesses: the input as a string, and a small splitter for harnesses that
// need a parameter besides the text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
