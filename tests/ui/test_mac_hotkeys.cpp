// The macOS hotkey table and the tap's decision per key-down, without macOS.
#include <gtest/gtest.h>

#include <set>

#include "ui/mac_hotkeys.h"

using namespace orvik;

namespace {
// Drives the macOS hotkey code with plain key codes and flag values, so no event tap or permission
// is needed. Texts are first resolved into a table keyed by key code and modifier mask, and those
// that cannot be resolved are kept for the start report. on_key_down() then looks a key-down up in
// that table and runs the stored action. Recorder supplies actions that note their event name,
// which shows whether one ran and which.
constexpr std::uint64_t SHIFT = 131072, CTRL = 262144, ALT = 524288, CMD = 1048576;
// Bits that may accompany a key-down without being part of a hotkey; the decisions below must
// ignore them.
constexpr std::uint64_t CAPS_LOCK = 65536, FN = 8388608, NUMPAD = 2097152;

TEST(MacKeyTables, FunctionKeysAndCodes) {
  EXPECT_EQ(MAC_FKEYS.size(), 12u);
  // The function key table has names in angle brackets and the general one has not, so "<f8>" is
  // looked up as "f8". A missing name makes at() throw and fails the test.
  for (const auto& [name, code] : MAC_FKEYS) EXPECT_EQ(MAC_KEYCODES.at(name.substr(1, name.size() - 2)), code) << name;
  // 26 letters, 10 digits, space and f1..f15.
  EXPECT_EQ(MAC_KEYCODES.size(), 26u + 10 + 1 + 15);
  std::set<int> codes;
  // insert() reports false for a code already seen. Two names on one code would make their hotkeys
  // indistinguishable.
  for (const auto& [name, code] : MAC_KEYCODES) EXPECT_TRUE(codes.insert(code).second) << name << " shares " << code;
  const std::map<std::string, int> spot = {{"a", 0},   {"z", 6},     {"b", 11},   {"9", 25},   {"0", 29},
                                           {"m", 46},  {"space", 49}, {"f1", 122}, {"f8", 100}, {"f12", 111},
                                           {"f13", 105}, {"f15", 113}};
  for (const auto& [name, code] : spot) EXPECT_EQ(MAC_KEYCODES.at(name), code) << name;
  std::uint64_t sum = 0;
  for (const auto& [name, flag] : MAC_MODS) sum += flag;
  // The sum equals the mask while each flag is counted once; a second name for a flag in this map
  // would raise the sum.
  EXPECT_EQ(sum, MAC_MOD_MASK);
  EXPECT_EQ(MAC_MODS.at("cmd"), CMD);
}

// The actions capture this Recorder by pointer, so it must outlive the MacHotkeys that holds them
// and stay in place.
struct Recorder {
  std::vector<std::string> fired;
  MacHotkeys::Action post(const std::string& kind) {
    return [this, kind] { fired.push_back(kind); };
  }
};

TEST(MacHotkeys, BuildsTheTableAndListsWhatItCannotServe) {
  Recorder r;
  MacHotkeys hk({{"<f8>", r.post("solve")},
                 {"<ctrl>+<shift>+8", r.post("eight")},
                 {"<esc>", r.post("esc")},
                 {"", r.post("empty")},
                 {"<hyper>+a", r.post("hyper")},
                 {"<f20>", r.post("f20")},
                 {"Command+Option+K", r.post("k")}});
  // Rejected texts are kept exactly as written and in the order given, because the report shows
  // them to the user.
  EXPECT_EQ(hk.unsupported, (std::vector<std::string>{"<esc>", "", "<hyper>+a", "<f20>"}));
  EXPECT_EQ(hk.keys.size(), 3u);
  // A table key is the key code with its modifier mask, 0 for none. "Command+Option+K" lands on
  // {40, CMD | ALT}, so case, brackets and the longer modifier names make no difference.
  EXPECT_TRUE(hk.keys.count({100, 0}));
  EXPECT_TRUE(hk.keys.count({28, CTRL | SHIFT}));
  EXPECT_TRUE(hk.keys.count({40, CMD | ALT}));
}

TEST(MacHotkeys, KeyDownDecisions) {
  Recorder r;
  MacHotkeys hk({{"<f8>", r.post("solve")}, {"<ctrl>+<shift>+9", r.post("panel_open")}});
  struct Case {
    const char* what;
    int code;
    std::uint64_t flags;
    bool repeat;
    bool fires;
  };
  // Modifiers must match exactly once the other bits are removed: Ctrl+Shift with Caps Lock still
  // reduces to CTRL | SHIFT, while an added Alt leaves a different mask and finds nothing.
  // Autorepeat is refused even for a matching key, so holding F8 posts one event.
  const std::vector<Case> cases = {
      {"F8", 100, 0, false, true},
      {"Fn+F8", 100, FN, false, true},
      {"F8 with Caps Lock", 100, CAPS_LOCK | NUMPAD, false, true},
      {"Shift+F8", 100, SHIFT, false, false},
      {"F8 repeating while held", 100, 0, true, false},
      {"Ctrl+Shift+9", 25, CTRL | SHIFT | CAPS_LOCK, false, true},
      {"Ctrl+Shift+Alt+9", 25, CTRL | SHIFT | ALT, false, false},
      {"9 alone", 25, 0, false, false},
  };
  for (const auto& c : cases) {
    r.fired.clear();
    EXPECT_EQ(hk.on_key_down(c.code, c.flags, c.repeat), c.fires) << c.what;
    // The returned value and the action must agree: a true result without a post, or the reverse,
    // fails here.
    EXPECT_EQ(r.fired.size(), c.fires ? 1u : 0u) << c.what;
  }
}

TEST(MacHotkeys, LaterEntryForTheSameKeysWins) {
  Recorder r;
  // The settings combination goes last, so a setting naming the same keys in another text loses.
  MacHotkeys hk({{"<f8>", r.post("solve")},
                 {"f8", r.post("wrong")},
                 {"<shift>+<ctrl>+9", r.post("hide_marks")},
                 {"<ctrl>+<shift>+9", r.post("panel_open")}});
  // "<f8>" and "f8" both resolve to {100, 0}, so the second replaced the first action.
  hk.on_key_down(100, 0, false);
  hk.on_key_down(25, CTRL | SHIFT, false);
  EXPECT_EQ(r.fired, (std::vector<std::string>{"wrong", "panel_open"}));
}

TEST(MacHotkeys, StartReport) {
  // Empty actions are enough, since the report depends on the unsupported texts and the failed
  // flag.
  MacHotkeys ok({{"<f8>", [] {}}});
  EXPECT_EQ(mac_hotkeys_report(ok), "");

  MacHotkeys some({{"<esc>", [] {}}, {"<f8>", [] {}}, {"", [] {}}});
  EXPECT_EQ(mac_hotkeys_report(some),
            "⚠ Эти клавиши не распознаны: <esc>, . Используйте F1–F15, буквы, цифры и ⌃ ⇧ ⌥ ⌘, например <ctrl>+<shift>+8.");

  some.failed = true;  // a missing permission outweighs unsupported texts
  EXPECT_EQ(mac_hotkeys_report(some),
            "⚠ Горячие клавиши не работают: нет разрешения «Мониторинг ввода».\n"
            "Пока можно двойным кликом по этому окну. Правый клик — настройки.");
}

}  // namespace
