#pragma once
// Names of X key symbols ("v", "V", "Cyrillic_em"), without Xlib in the header.
#include <string>

namespace orvik {

// The X name of a key symbol, or "" when it has none.
std::string x11_keysym_name(unsigned long keysym);

}  // namespace orvik
