#pragma once
// Fragments of course material, on code points (the index builder works on decoded text).
#include <string>
#include <string_view>
#include <vector>

namespace orvik::kbsplit {

std::vector<std::u32string> split_fragments(std::u32string_view text, size_t size);

}  // namespace orvik::kbsplit
