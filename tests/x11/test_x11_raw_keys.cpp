// The raw keyboard listener and the Ctrl+Shift+9 combination under a private X server.
#include <gtest/gtest.h>

#include "platform/x11/hotkeys.h"
#include "platform/x11/raw_keys.h"
#include "support/fake_keyboard.h"
#include "support/xvfb.h"

using namespace orvik;
using orvik::test::FakeKeyboard;
using orvik::test::kinds_until;

namespace {
using Kinds = std::vector<std::string>;

class X11RawKeysTest : public ::testing::Test {
 protected:
  // The keyboard's connection stays open for the whole suite: Xvfb resets itself whenever its
  // last client leaves, and a connection attempt during the reset fails.
  static void SetUpTestSuite() {
    orvik::test::ensure_xvfb();
    keyboard_ = new FakeKeyboard;
  }
  static inline FakeKeyboard* keyboard_ = nullptr;
  UiQueuePtr q = std::make_shared<UiQueue>();
  FakeKeyboard& kb = *keyboard_;
};

TEST_F(X11RawKeysTest, ReportsPressesAndReleasesByName) {
  X11RawKeys raw([q = q](bool pressed, unsigned, const std::string& name) { q->post((pressed ? "+" : "-") + name); });
  kb.tap("9", {"Control_R", "Shift_L"});
  kb.tap("F1");
  EXPECT_EQ(kinds_until(*q, "-f1"), (Kinds{"+ctrl_r", "+shift_l", "+9", "-9", "-shift_l", "-ctrl_r", "+f1", "-f1"}));
}

TEST_F(X11RawKeysTest, SeesKeysAnotherClientGrabbed) {
  X11Hotkeys hk({{"<f8>", {}, "f8", [] {}}});
  X11RawKeys raw([q = q](bool pressed, unsigned, const std::string& name) { q->post((pressed ? "+" : "-") + name); });
  kb.tap("F8");
  EXPECT_EQ(kinds_until(*q, "-f8"), (Kinds{"+f8", "-f8"}));
}

TEST_F(X11RawKeysTest, CombinationFiresWhateverElseIsHeld) {
  // The same listener marks where each stroke ends (F1 let go), so a missing or extra
  // panel_open shows in order.
  X11RawKeys combo([q = q, on_key = settings_combo_callback([q = q] { q->post("panel_open"); })](
                       bool pressed, unsigned keycode, const std::string& name) {
    on_key(pressed, keycode, name);
    if (!pressed && name == "f1") q->post("mark");
  });
  struct Case {
    std::vector<std::string> held;
    Kinds expected;
  };
  const std::vector<Case> cases = {
      {{"Control_L", "Shift_L"}, {"panel_open", "mark"}},
      {{"Shift_R", "Control_R"}, {"panel_open", "mark"}},
      {{"Control_L", "Shift_L", "Alt_L"}, {"panel_open", "mark"}},
      {{"Super_L", "Control_L", "a", "Shift_L"}, {"panel_open", "mark"}},
      {{"Control_L"}, {"mark"}},
      {{"Shift_L"}, {"mark"}},
      {{}, {"mark"}},
      {{"Control_L", "Shift_L", "8"}, {"panel_open", "mark"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& k : c.held) trace += k + " ";
    SCOPED_TRACE(trace);
    kb.tap("9", c.held);
    kb.tap("F1");
    EXPECT_EQ(kinds_until(*q, "mark"), c.expected);
  }
  // Other keys with Ctrl+Shift do nothing.
  kb.tap("8", {"Control_L", "Shift_L"});
  kb.tap("F1");
  EXPECT_EQ(kinds_until(*q, "mark"), Kinds{"mark"});
}

TEST_F(X11RawKeysTest, CombinationListenerPostsUntilStopped) {
  auto combo = listen_settings_combo([q = q] { q->post("panel_open"); });
  kb.tap("9", {"Control_L", "Shift_L"});
  EXPECT_EQ(kinds_until(*q, "panel_open"), Kinds{"panel_open"});
  combo->stop();
  // Stopping waits for the thread, so nothing it could still post is left in flight.
  kb.tap("9", {"Control_L", "Shift_L"});
  X11RawKeys marks([q = q](bool pressed, unsigned, const std::string& name) {
    if (!pressed && name == "9") q->post("mark");
  });
  kb.tap("9");
  EXPECT_EQ(kinds_until(*q, "mark"), Kinds{"mark"});
}

}  // namespace
