#include "ui/hotkey_mapping.h"

#include <algorithm>

namespace orvik {
namespace {
void put(HotkeyMapping& m, const std::string& text, const std::string& kind) {
  const auto it = std::find_if(m.begin(), m.end(), [&](const auto& e) { return e.first == text; });
  if (it != m.end()) it->second = kind;
  else m.emplace_back(text, kind);
}
}  // namespace

HotkeyMapping hotkey_mapping(const Config& cfg, Platform platform) {
  HotkeyMapping m;
  put(m, cfg.str("hotkey_solve", "<f8>"), "solve");
  put(m, cfg.str("hotkey_panel", "<f9>"), "panel");
  put(m, cfg.str("hotkey_hide", "<f7>"), "hide_marks");
  put(m, cfg.str("hotkey_status", "<f6>"), "toggle_status");
  put(m, cfg.str("hotkey_wrong", "<f5>"), "wrong");
  const bool taken = std::any_of(m.begin(), m.end(), [](const auto& e) { return e.first == SETTINGS_COMBO; });
  if (!taken) m.emplace_back(SETTINGS_COMBO, "panel_open");
  if (platform != Platform::Mac)
    m.erase(std::remove_if(m.begin(), m.end(), [](const auto& e) { return e.first == SETTINGS_COMBO; }), m.end());
  return m;
}

}  // namespace orvik
