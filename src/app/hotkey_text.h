#pragma once
// The text form of a hotkey ("<f8>", "<ctrl>+<shift>+9"), its parsing and its screen label.
#include <set>
#include <string>

namespace orvik {

enum class Platform { Linux, Mac, Windows };

// The platform this build runs on.
inline constexpr Platform THIS_PLATFORM = Platform::Linux;

inline constexpr const char* SETTINGS_COMBO = "<ctrl>+<shift>+9";

struct ParsedHotkey {
  std::set<std::string> mods;  // "ctrl", "shift", "alt", "cmd", or anything else the text held
  std::string key;             // "f8", "9", "a", "space", or "" when there is none
};

ParsedHotkey parse_hotkey(const std::string& spec);

// "F8", "Ctrl+Shift+9", "—" for an empty key; on macOS "Fn+F8" and "⌃⇧9".
std::string hk_label(const std::string& spec, Platform platform = THIS_PLATFORM);

}  // namespace orvik
