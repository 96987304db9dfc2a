#pragma once
// The text form of a hotkey ("<f8>", "<ctrl>+<shift>+9"), its parsing and its screen label.
#include <set>
#include <string>

#include "app/paths.h"  // Platform

namespace orvik {

inline constexpr const char* SETTINGS_COMBO = "<ctrl>+<shift>+9";

struct ParsedHotkey {
  std::set<std::string> mods;  // "ctrl", "shift", "alt", "cmd", or anything else the text held
  std::string key;             // "f8", "9", "a", "space", or "" when there is none
};

ParsedHotkey parse_hotkey(const std::string& text);

// "F8", "Ctrl+Shift+9", "—" for an empty key; on macOS "Fn+F8" and "⌃⇧9".
std::string hk_label(const std::string& text, Platform platform = THIS_PLATFORM);

}  // namespace orvik
