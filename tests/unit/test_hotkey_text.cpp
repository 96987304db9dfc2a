// Hotkey texts: parsing and the labels shown on screen for each platform.
#include <gtest/gtest.h>

#include "app/hotkey_text.h"

using namespace orvik;

namespace {

TEST(ParseHotkey, SplitsModifiersFromTheKey) {
  struct Case {
    std::string text;
    std::set<std::string> mods;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"<ctrl>+<shift>+9", {"ctrl", "shift"}, "9"},
      {"<f8>", {}, "f8"},
      {"", {}, ""},
      {"   ", {}, ""},
      {"ctrl+shift+a", {"ctrl", "shift"}, "a"},
      {" <Control> + <OPTION> + <Command> + <F12> ", {"ctrl", "alt", "cmd"}, "f12"},
      {"<cmd>+<space>", {"cmd"}, "space"},
      {"<ctrl>++8", {"ctrl"}, "8"},  // a blank token between two "+" is dropped
      {"<ctrl>+", {}, "ctrl"},       // ...so a trailing "+" leaves the modifier as the key
      {"<hyper>+x", {"hyper"}, "x"},  // unknown modifiers are kept for the caller to reject
      {"<<f5>>", {}, "f5"},
  };
  for (const auto& c : cases) {
    const ParsedHotkey p = parse_hotkey(c.text);
    EXPECT_EQ(p.mods, c.mods) << '"' << c.text << '"';
    EXPECT_EQ(p.key, c.key) << '"' << c.text << '"';
  }
}

TEST(ParseHotkey, SettingsComboIsCtrlShiftNine) {
  const ParsedHotkey p = parse_hotkey(SETTINGS_COMBO);
  EXPECT_EQ(p.mods, (std::set<std::string>{"ctrl", "shift"}));
  EXPECT_EQ(p.key, "9");
  EXPECT_EQ(std::string(SETTINGS_COMBO), "<ctrl>+<shift>+9");
}

TEST(HkLabel, PerPlatform) {
  struct Case {
    std::string text, linux_label, mac_label;
  };
  const std::vector<Case> cases = {
      {"<f8>", "F8", "Fn+F8"},
      {"<f12>", "F12", "Fn+F12"},
      {"<f5>", "F5", "Fn+F5"},
      {"<ctrl>+<shift>+9", "Ctrl+Shift+9", "⌃⇧9"},
      {"", "—", "—"},
      {"<ctrl>+", "CTRL", "CTRL"},
      {"<shift>+<f8>", "Shift+F8", "⇧F8"},  // with a modifier an F-key gets no "Fn+"
      {"<cmd>+<alt>+<shift>+<ctrl>+k", "Ctrl+Alt+Shift+Win+K", "⌃⌥⇧⌘K"},
      {"command+space", "Win+SPACE", "⌘SPACE"},
      {"f", "F", "F"},  // the letter f is no function key
      {"<hyper>+<f8>", "F8", "F8"},  // unknown modifiers are left out, yet still no "Fn+"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hk_label(c.text, Platform::Linux), c.linux_label) << c.text;
    EXPECT_EQ(hk_label(c.text, Platform::Windows), c.linux_label) << c.text;
    EXPECT_EQ(hk_label(c.text, Platform::Mac), c.mac_label) << c.text;
  }
  EXPECT_EQ(hk_label("<f8>"), "F8");  // this build's platform
}

}  // namespace
