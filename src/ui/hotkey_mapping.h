#pragma once
// Which hotkey text posts which event: built from the configuration on every start_hotkeys.
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/hotkey_text.h"

namespace orvik {

// Hotkey text → event kind, in registration order. Registration order matters where two texts
// name the same keys: the later entry wins.
using HotkeyMapping = std::vector<std::pair<std::string, std::string>>;

// The configured hotkeys in the order solve, panel, hide, status, wrong; then SETTINGS_COMBO →
// panel_open unless a setting already holds exactly that text. Keyed by text: when two settings
// hold the same text the later one's event wins (at the earlier one's place).
// Outside macOS the exact text of SETTINGS_COMBO is dropped whatever it carries: the raw
// combination listener serves it there and always posts panel_open.
HotkeyMapping hotkey_mapping(const Config& cfg, Platform platform = THIS_PLATFORM);

}  // namespace orvik
