#pragma once
// Names of key symbols ("v", "V", "Cyrillic_em", "BackSpace"). Qt reports a key's native virtual
// key as an xkb key symbol on every Linux session, X11 and Wayland alike, and the names are the
// same in both, so windows may use this whatever backend the desktop runs.
#include <string>

namespace orvik {

// The name of a key symbol, or "" when it has none.
std::string keysym_name(unsigned long keysym);

}  // namespace orvik
