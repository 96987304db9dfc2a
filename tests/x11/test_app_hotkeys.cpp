// The shell's hotkeys end to end: real key events in, ui_queue events out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "support/fake_keyboard.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace orvik;
using orvik::test::FakeKeyboard;
using orvik::test::kinds_until;

namespace {
using Kinds = std::vector<std::string>;

bool contains(const Kinds& kinds, const std::string& kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Key events go through the X server to the App's listeners, which post event kinds into its
// queue; kinds_until reads that queue up to the kind it is given. That last kind serves as an end
// marker: a key that must do nothing is pressed before one that posts, so a stray event would show
// up ahead of the marker.
class AppHotkeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orvik::test::qt_app();
    home_ = new orvik::test::TempDir;
    ::setenv("ORVIK_SOLVER_HOME", home_->path().c_str(), 1);
    init_paths();
  }

  // A fresh shell whose configuration holds `settings` on top of the defaults.
  std::unique_ptr<App> make_app(const json& settings = json::object()) {
    json cfg = json::object();
    cfg["provider"] = "openai";  // no login window
    for (const auto& [k, v] : settings.items()) cfg[k] = v;
    orvik::test::write_file(paths().cfg_path, cfg.dump());
    return std::make_unique<App>();
  }

  void TearDown() override {
    // Lock state belongs to the X server and would carry over into the next test.
    kb.set_lock("Num_Lock", false);
    kb.set_lock("Caps_Lock", false);
  }

  // Ctrl+Shift+9, served by its own listener; returns what was posted until its panel_open.
  Kinds press_combo(App& app) {
    kb.tap("9", {"Control_L", "Shift_L"});
    return kinds_until(*app.q, "panel_open");
  }

  static inline orvik::test::TempDir* home_ = nullptr;
  FakeKeyboard kb;
};

TEST_F(AppHotkeysTest, DefaultKeysPostTheirEvents) {
  auto app = make_app();
  // X counts locks as modifiers, so a key grabbed only without them would go unheard while one is
  // on.
  for (const bool num : {false, true})
    for (const bool caps : {false, true}) {
      SCOPED_TRACE(std::string("Num Lock ") + (num ? "on" : "off") + ", Caps Lock " + (caps ? "on" : "off"));
      kb.set_lock("Num_Lock", num);
      kb.set_lock("Caps_Lock", caps);
      for (const char* key : {"F8", "F9", "F7", "F6", "F5"}) kb.tap(key);
      EXPECT_EQ(kinds_until(*app->q, "wrong"), (Kinds{"solve", "panel", "hide_marks", "toggle_status", "wrong"}));
    }
  // Both locks are still on here from the last round, so the combination is tried under them too.
  EXPECT_EQ(press_combo(*app), Kinds{"panel_open"});
}

TEST_F(AppHotkeysTest, ShiftF8AndAHeldKey) {
  auto app = make_app();
  kb.tap("F8", {"Shift_L"});
  kb.hold("F8");
  kb.tap("F5");
  // The shifted tap and the held key give one solve between them; a repeat would stand before
  // wrong.
  EXPECT_EQ(kinds_until(*app->q, "wrong"), (Kinds{"solve", "wrong"}));
}

TEST_F(AppHotkeysTest, RestartWithChangedSettings) {
  auto app = make_app();
  const HotkeyListener* combo = app->combo_listener.get();
  ASSERT_NE(combo, nullptr);
  app->cfg->set("hotkey_solve", "<f10>");
  app->cfg->set("hotkey_panel", "<ctrl>+<alt>+p");
  // After this restart F10 and Ctrl+Alt+P post solve and panel. Were F8 and F9 still live, the
  // list would hold both kinds twice.
  app->start_hotkeys();
  EXPECT_EQ(app->combo_listener.get(), combo);  // made once for the run
  kb.tap("F8");
  kb.tap("F9");
  kb.tap("F10");
  kb.tap("p", {"Control_L", "Alt_L"});
  kb.tap("F5");
  EXPECT_EQ(kinds_until(*app->q, "wrong"), (Kinds{"solve", "panel", "wrong"}));
  EXPECT_EQ(press_combo(*app), Kinds{"panel_open"});
}

TEST_F(AppHotkeysTest, SameKeyForSolveAndWrongPostsWrong) {
  auto app = make_app({{"hotkey_solve", "<f8>"}, {"hotkey_wrong", "<f8>"}});
  // One press posts one event, and wrong wins over solve; F9 only marks the end.
  kb.tap("F8");
  kb.tap("F9");
  EXPECT_EQ(kinds_until(*app->q, "panel"), (Kinds{"wrong", "panel"}));
}

TEST_F(AppHotkeysTest, SettingHoldingTheCombinationOnlyOpensThePanel) {
  auto app = make_app({{"hotkey_panel", "<ctrl>+<shift>+9"}});
  EXPECT_EQ(press_combo(*app), Kinds{"panel_open"});
  // Had the hotkey listener grabbed it too, its `panel` would come before this `solve`.
  kb.tap("F8");
  EXPECT_EQ(kinds_until(*app->q, "solve"), Kinds{"solve"});
}

TEST_F(AppHotkeysTest, RejectedTextTurnsEveryHotkeyOffUntilTheNextGoodStart) {
  auto app = make_app({{"hotkey_hide", "<f99>"}});
  EXPECT_EQ(app->last_status(), "❌ Неверная горячая клавиша: «<f99>» — неизвестная клавиша «f99»");
  EXPECT_EQ(app->hotkeys, nullptr);
  kb.tap("F8");
  // The combination has its own listener, which a bad setting does not stop, so its panel_open can
  // mark the end after F8.
  EXPECT_FALSE(contains(press_combo(*app), "solve"));

  app->cfg->set("hotkey_hide", "<f7>");
  app->start_hotkeys();
  kb.tap("F8");
  EXPECT_EQ(kinds_until(*app->q, "solve"), Kinds{"solve"});
}

TEST_F(AppHotkeysTest, KeyHeldByAnotherProgramIsReported) {
  // Held before the App starts, so its own attempt on F7 fails; letting go afterwards does not
  // bring the hotkeys back.
  kb.grab("F7");
  auto app = make_app();
  kb.ungrab("F7");
  EXPECT_EQ(app->last_status(), "❌ Неверная горячая клавиша: «<f7>» — эту клавишу уже заняла другая программа");
  EXPECT_EQ(app->hotkeys, nullptr);
}

TEST_F(AppHotkeysTest, CombinationListenerFailureIsLoggedAndRetried) {
  auto app = make_app();
  // start_hotkeys keeps a listener that exists, so it must be gone for a new one to be attempted.
  app->combo_listener.reset();
  // Copied, because setenv may invalidate the pointer from getenv. The value is put back before
  // the checks, so a failed one cannot leave the process on a dead display.
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":9999", 1);
  app->start_hotkeys();
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(app->combo_listener, nullptr);
  EXPECT_NE(orvik::test::read_file(paths().log_path).find("Ctrl+Shift+9 не включён: нет связи с X-сервером"),
            std::string::npos);

  app->start_hotkeys();
  ASSERT_NE(app->combo_listener, nullptr);
  EXPECT_EQ(press_combo(*app), Kinds{"panel_open"});
}

TEST_F(AppHotkeysTest, QuitStopsTheHotkeys) {
  auto app = make_app();
  app->quit();
  EXPECT_EQ(app->hotkeys, nullptr);
  kb.tap("F8");
  EXPECT_FALSE(contains(press_combo(*app), "solve"));
}

}  // namespace
