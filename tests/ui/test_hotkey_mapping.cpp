// Which hotkey text posts which event, from the configuration.
#include <gtest/gtest.h>

#include "ui/hotkey_mapping.h"

using namespace orvik;

namespace {

// Checks the ordered list of text and event pairs built from the hotkey settings, with the
// platform passed in so that one run covers macOS, Linux and Windows. mapping() wraps the given
// settings in a Config, and absent keys take their defaults. Entries are matched by their text
// alone, not by the keys it names. The order matters because a consumer that resolves texts to
// keys can let a later entry win.
HotkeyMapping mapping(const json& settings, Platform platform) { return hotkey_mapping(Config(settings), platform); }

TEST(HotkeyMapping, DefaultsInOrder) {
  // The order is that of the settings, not of the key numbers, and the comparison covers it.
  const HotkeyMapping five = {
      {"<f8>", "solve"}, {"<f9>", "panel"}, {"<f7>", "hide_marks"}, {"<f6>", "toggle_status"}, {"<f5>", "wrong"}};
  HotkeyMapping mac = five;
  // Only macOS gets the settings combination as an entry, and it goes last.
  mac.emplace_back("<ctrl>+<shift>+9", "panel_open");
  EXPECT_EQ(mapping(json::object(), Platform::Mac), mac);
  EXPECT_EQ(mapping(json::object(), Platform::Linux), five);
  EXPECT_EQ(mapping(json::object(), Platform::Windows), five);
  // A stored default map gives the same.
  EXPECT_EQ(mapping(default_cfg(false), Platform::Linux), five);
}

TEST(HotkeyMapping, OverrideRules) {
  struct Case {
    const char* what;
    json settings;
    Platform platform;
    HotkeyMapping expected;
  };
  // Each case lists the complete expected result, so a lost or extra entry fails too. In the
  // first, "wrong" takes over the place of "solve" at <f8>, leaving four entries instead of five.
  // In the second, <ctrl>+<shift>+9 already belongs to "panel", so no "panel_open" is appended.
  const std::vector<Case> cases = {
      {"same text twice: the later setting wins at the earlier place",
       {{"hotkey_solve", "<f8>"}, {"hotkey_wrong", "<f8>"}},
       Platform::Linux,
       {{"<f8>", "wrong"}, {"<f9>", "panel"}, {"<f7>", "hide_marks"}, {"<f6>", "toggle_status"}}},
      {"a setting holding the combination keeps its own event on macOS",
       {{"hotkey_panel", "<ctrl>+<shift>+9"}},
       Platform::Mac,
       {{"<f8>", "solve"}, {"<ctrl>+<shift>+9", "panel"}, {"<f7>", "hide_marks"}, {"<f6>", "toggle_status"},
        {"<f5>", "wrong"}}},
      {"elsewhere the combination's text is dropped whatever it carries",
       {{"hotkey_panel", "<ctrl>+<shift>+9"}},
       Platform::Windows,
       {{"<f8>", "solve"}, {"<f7>", "hide_marks"}, {"<f6>", "toggle_status"}, {"<f5>", "wrong"}}},
      {"the same keys in another text are not the combination's text",
       {{"hotkey_hide", "<shift>+<ctrl>+9"}},
       Platform::Mac,
       {{"<f8>", "solve"}, {"<f9>", "panel"}, {"<shift>+<ctrl>+9", "hide_marks"}, {"<f6>", "toggle_status"},
        {"<f5>", "wrong"}, {"<ctrl>+<shift>+9", "panel_open"}}},
      {"...and stay outside macOS",
       {{"hotkey_hide", "<shift>+<ctrl>+9"}},
       Platform::Linux,
       {{"<f8>", "solve"}, {"<f9>", "panel"}, {"<shift>+<ctrl>+9", "hide_marks"}, {"<f6>", "toggle_status"},
        {"<f5>", "wrong"}}},
      {"empty settings stay as texts for the facility to judge",
       {{"hotkey_status", ""}},
       Platform::Linux,
       {{"<f8>", "solve"}, {"<f9>", "panel"}, {"<f7>", "hide_marks"}, {"", "toggle_status"}, {"<f5>", "wrong"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mapping(c.settings, c.platform), c.expected) << c.what;
}

}  // namespace
