// The X11 hotkey facility under a private X server, driven by real key events (XTest).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/x11/hotkeys.h"
#include "platform/x11/raw_keys.h"
#include "support/fake_keyboard.h"
#include "support/xvfb.h"
#include "app/hotkey_text.h"

using namespace orvik;
using orvik::test::FakeKeyboard;
using orvik::test::kinds_until;
using orvik::test::next_event;

namespace {
using Kinds = std::vector<std::string>;

// Runs hotkey listeners against simulated keystrokes and checks the order of what they post.
// Bindings post their kind into the queue, and kinds_until reads the queue up to a kind that the
// test triggers last. A hotkey that stayed silent, fired twice or fired out of turn therefore
// changes the compared list.
class X11HotkeysTest : public ::testing::Test {
 protected:
  // The keyboard's connection stays open for the whole suite: Xvfb resets itself whenever its
  // last client leaves, and a connection attempt during the reset fails.
  static void SetUpTestSuite() {
    orvik::test::ensure_xvfb();
    keyboard_ = new FakeKeyboard;
  }
  static inline FakeKeyboard* keyboard_ = nullptr;

  // Each text posts its event kind into `q`.
  std::unique_ptr<X11Hotkeys> start(const std::vector<std::pair<std::string, std::string>>& mapping) {
    std::vector<HotkeyBinding> bindings;
    for (const auto& [text, kind] : mapping) {
      const ParsedHotkey p = parse_hotkey(text);
      // The lambda takes its own shared pointer to the queue instead of the fixture's this, so the
      // queue exists for as long as a listener can post into it.
      bindings.push_back({text, {p.mods.begin(), p.mods.end()}, p.key, [q = q, kind = kind] { q->post(kind); }});
    }
    return std::make_unique<X11Hotkeys>(bindings);
  }

  // Returns the HotkeyError text, or an empty string when the mapping is accepted. On success the
  // returned listener is a temporary destroyed at once, so its grabs do not outlast the call.
  std::string error_of(const std::vector<std::pair<std::string, std::string>>& mapping) {
    try {
      start(mapping);
    } catch (const HotkeyError& e) {
      return e.what();
    }
    return "";
  }

  // Lock state belongs to the X server, which the tests of the suite share, so a lock left on
  // would leak into the next test.
  void TearDown() override {
    kb.set_lock("Num_Lock", false);
    kb.set_lock("Caps_Lock", false);
  }

  UiQueuePtr q = std::make_shared<UiQueue>();
  // Bound when each test's fixture is constructed, which gtest does after SetUpTestSuite has set
  // the pointer.
  FakeKeyboard& kb = *keyboard_;
};

TEST_F(X11HotkeysTest, EachKeyPostsItsEventWhateverLocksAreOn) {
  auto hk = start({{"<f8>", "solve"}, {"<f9>", "panel"}, {"<ctrl>+<shift>+8", "combo"}, {"<alt>+a", "alt_a"},
                   {"<cmd>+<space>", "super_space"}, {"<f15>", "f15"}});
  struct Case {
    const char* num;
    const char* caps;
  };
  // X key grabs match the exact modifier state, and Num Lock and Caps Lock are part of it, so each
  // combination of locks has to be tried. Only the first entry names Case; the element type is
  // deduced from it.
  for (const auto [num, caps] : {Case{"off", "off"}, {"on", "off"}, {"off", "on"}, {"on", "on"}}) {
    SCOPED_TRACE(std::string("Num Lock ") + num + ", Caps Lock " + caps);
    kb.set_lock("Num_Lock", std::string(num) == "on");
    kb.set_lock("Caps_Lock", std::string(caps) == "on");
    kb.tap("F8");
    kb.tap("F9");
    kb.tap("8", {"Control_L", "Shift_L"});
    kb.tap("a", {"Alt_L"});
    kb.tap("space", {"Super_L"});
    kb.tap("XF86Launch6");  // what the F15 key sends on a PC keymap
    EXPECT_EQ(kinds_until(*q, "f15"), (Kinds{"solve", "panel", "combo", "alt_a", "super_space", "f15"}));
  }
}

// Modifiers must match exactly: Ctrl+8 lacks Shift and Ctrl+Shift+Alt+8 has one too many. Silence
// cannot be waited for, so F9 marks the point by which any wrong event would have been posted.
TEST_F(X11HotkeysTest, OtherModifiersOrNoneDoNotMatch) {
  auto hk = start({{"<f8>", "solve"}, {"<ctrl>+<shift>+8", "combo"}, {"<f9>", "sentinel"}});
  kb.tap("F8", {"Shift_L"});
  kb.tap("F8", {"Control_L"});
  kb.tap("8", {"Control_L"});
  kb.tap("8", {"Control_L", "Shift_L", "Alt_L"});
  kb.tap("F9");
  EXPECT_EQ(kinds_until(*q, "sentinel"), Kinds{"sentinel"});
}

TEST_F(X11HotkeysTest, HeldKeyFiresOnce) {
  auto hk = start({{"<f8>", "solve"}, {"<f9>", "sentinel"}});
  kb.hold("F8");
  kb.tap("F8");
  kb.tap("F9");
  // One solve comes from the whole hold and one from the tap after it, which also shows that the
  // key is not still taken for held.
  EXPECT_EQ(kinds_until(*q, "sentinel"), (Kinds{"solve", "solve", "sentinel"}));
}

TEST_F(X11HotkeysTest, KeyPressedDuringAnotherHotkeyStillFiresLater) {
  auto hk = start({{"<f8>", "solve"}, {"<f7>", "hide"}, {"<f9>", "sentinel"}});
  // F7 goes down and up while F8 holds the keyboard; its release after F8's must not leave it
  // looking held.
  kb.press("F8");
  kb.press("F7");
  kb.release("F8");
  kb.release("F7");
  kb.tap("F7");
  kb.tap("F9");
  EXPECT_EQ(kinds_until(*q, "sentinel"), (Kinds{"solve", "hide", "hide", "sentinel"}));
}

TEST_F(X11HotkeysTest, StopReleasesTheKeysForAReplacement) {
  auto old_keys = start({{"<f8>", "old"}});
  old_keys->stop();
  // A repeated stop must be harmless.
  old_keys->stop();
  auto new_keys = start({{"<f8>", "new"}, {"<f9>", "sentinel"}});
  kb.tap("F8");
  kb.tap("F9");
  EXPECT_EQ(kinds_until(*q, "sentinel"), (Kinds{"new", "sentinel"}));
  // Destroyed without calling stop, so the destructor has to give up both keys: F9 is bound again
  // next, and F8 must then post nothing.
  new_keys.reset();
  auto last = start({{"<f9>", "sentinel"}});
  kb.tap("F8");
  kb.tap("F9");
  EXPECT_EQ(kinds_until(*q, "sentinel"), Kinds{"sentinel"});
}

// Brackets, letter case and control versus ctrl make no difference, so these four texts name two
// hotkeys. Each tap posts once, from the later binding.
TEST_F(X11HotkeysTest, SameKeysTwiceTheLaterWins) {
  auto hk = start({{"<f8>", "solve"}, {"F8", "wrong"}, {"<control>+a", "first"}, {"ctrl+A", "second"}});
  kb.tap("F8");
  kb.tap("a", {"Control_L"});
  EXPECT_EQ(kinds_until(*q, "second"), (Kinds{"wrong", "second"}));
}

TEST_F(X11HotkeysTest, TextsItCannotServeAreReportedAndNothingStaysGrabbed) {
  struct Case {
    std::string text, error;
  };
  for (const auto& c : {Case{"<f99>", "«<f99>» — неизвестная клавиша «f99»"},
                        Case{"<ctrl>+<esc>", "«<ctrl>+<esc>» — неизвестная клавиша «esc»"},
                        Case{"<hyper>+a", "«<hyper>+a» — неизвестный модификатор «hyper»"},
                        Case{"", "«» — не указана клавиша"}, Case{"<ctrl>+", "«<ctrl>+» — не указана клавиша"},
                        Case{"<shift>+<alt>", "«<shift>+<alt>» — не указана клавиша"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of({{"<f9>", "panel"}, {c.text, "x"}}), c.error);
  }
  auto hk = start({{"<f9>", "panel"}});
  kb.tap("F9");
  EXPECT_EQ(kinds_until(*q, "panel"), Kinds{"panel"});
}

TEST_F(X11HotkeysTest, KeyHeldByAnotherClientIsReportedAndPartialGrabsUndone) {
  // The grab is made over the keyboard's own connection, which to the server is a different client
  // from the listener.
  kb.grab("F8");
  EXPECT_EQ(error_of({{"<f9>", "panel"}, {"<f8>", "solve"}}), "«<f8>» — эту клавишу уже заняла другая программа");
  kb.ungrab("F8");
  // F9 was grabbed before F8 failed: it must be free again.
  auto hk = start({{"<f9>", "panel"}, {"<f8>", "solve"}});
  kb.tap("F9");
  kb.tap("F8");
  EXPECT_EQ(kinds_until(*q, "solve"), (Kinds{"panel", "solve"}));
}

TEST_F(X11HotkeysTest, NoServerIsReported) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string display = getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  const std::string error = error_of({{"<f8>", "solve"}});
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(error, "нет связи с X-сервером");
}

// A second X server of the test's own, to be taken away under the listeners' feet.
pid_t start_doomed_server(std::string& display) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  // The child must never return into the test code, so it leaves through _exit if exec fails.
  if (pid == 0) {
    ::close(p[0]);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    // Xvfb picks a free display itself and writes its number and a newline to this descriptor once
    // it is ready. For example, the bytes 9, 9, newline become ":99".
    const std::string fd = std::to_string(p[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  std::string num;
  char c;
  pollfd pf{p[0], POLLIN, 0};
  while (::poll(&pf, 1, 15000) == 1 && ::read(p[0], &c, 1) == 1 && c != '\n') num += c;
  ::close(p[0]);
  display = ":" + num;
  // No digits means that Xvfb failed to start or stayed silent for 15 seconds.
  return num.empty() ? -1 : pid;
}

TEST(X11ListenersLosingTheServer, KeepTheProcessAlive) {
  std::string display;
  const pid_t server = start_doomed_server(display);
  ASSERT_GT(server, 0);
  const std::string own = getenv("DISPLAY");
  setenv("DISPLAY", display.c_str(), 1);
  // Both listeners must be created while DISPLAY names the doomed server, since that is where they
  // connect.
  auto hk = std::make_unique<X11Hotkeys>(std::vector<HotkeyBinding>{{"<f8>", {}, "f8", [] {}}});
  auto combo = listen_settings_combo([] {});
  setenv("DISPLAY", own.c_str(), 1);

  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  // Give the listener threads the chance to notice; Xlib's default would exit() the process here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Stopping has to return even though the connection is already dead.
  hk->stop();
  combo->stop();
  SUCCEED() << "still running";
}

}  // namespace
