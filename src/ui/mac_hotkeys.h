#pragma once
// The macOS hotkey table: which (virtual key code, modifier flags) runs which action.
//
// macOS hotkeys follow physical keys: only key codes and modifier flags are read, never the
// keyboard layout. The Quartz event tap that feeds on_key_down() exists only in the macOS build;
// this part is the table and the decision, which every build compiles and tests.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvik {

// Apple's virtual key codes of the function keys, under their bracketed names "<f1>".."<f12>".
extern const std::map<std::string, int> MAC_FKEYS;
// Key name → virtual key code (ANSI layout): letters, digits, space and f1..f15.
extern const std::map<std::string, int> MAC_KEYCODES;
// Modifier name → Quartz event flag.
extern const std::map<std::string, std::uint64_t> MAC_MODS;
// The sum of MAC_MODS: every other flag (Caps Lock, Fn, numeric pad) is ignored, so Fn+F8 on a
// laptop keyboard still matches "<f8>".
inline constexpr std::uint64_t MAC_MOD_MASK = 1966080;

class MacHotkeys {
 public:
  using Action = std::function<void()>;
  using Key = std::pair<int, std::uint64_t>;  // key code, modifier flags

  // Builds the table in mapping order; a later entry naming the same keys replaces an earlier one.
  // Texts whose key is not in MAC_KEYCODES or with a modifier outside MAC_MODS go to `unsupported`.
  explicit MacHotkeys(const std::vector<std::pair<std::string, Action>>& mapping);

  // The tap's decision for one key-down event: runs the action of (code, flags & MAC_MOD_MASK)
  // unless the event is an auto-repeat, so a held hotkey fires once. Returns whether one ran.
  bool on_key_down(int code, std::uint64_t flags, bool autorepeat) const;

  std::map<Key, Action> keys;
  std::vector<std::string> unsupported;  // hotkey texts that cannot be served, in mapping order
  bool failed = false;                   // no event tap could be made (input monitoring denied)
};

// What start_hotkeys reports once the macOS listener has started: a status text for a failed tap
// or for unsupported texts, or "" when every hotkey works.
std::string mac_hotkeys_report(const MacHotkeys& hk);

}  // namespace orvik
