// The login window's six cells driven by real key presses on the private X server, and the key
// check against the test server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <cstdlib>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "support/fake_keyboard.h"
#include "support/model_server.h"
#include "support/qt_keys.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/xkb_group.h"
#include "support/xvfb.h"
#include "ui/login_window.h"

using namespace orvik;
using orvik::test::TempDir;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own home folder,
// test server and app, and with a login window whose first cell has the focus.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_window_manager();
    test::qt_app();
    kb_ = std::make_unique<test::FakeKeyboard>();
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    json c = {{"provider", "orvik"}, {"orvik_api", server_.url("/v1")}};
    test::write_file(home_.file("config.json"), c.dump());
    // The home variable and config.json are set before this call and before App is built, so that
    // the app works from the temporary home and asks the test server about keys.
    init_paths();
    server_.set_valid_key("ABCDEF");
    server_.set_me({{"balance", 9}, {"name", "Оля"}});
    app_ = std::make_unique<App>();
    app_->show_login("");
    win_ = dynamic_cast<LoginWindow*>(app_->login.data());
    ASSERT_NE(win_, nullptr);
    // Key presses go to whatever holds the focus. A failed ASSERT in SetUp skips the test body, so
    // no test types into nothing.
    ASSERT_TRUE(test::give_keyboard_focus(win_->cell(0)));
  }
  // Takes the app down while the server and the home folder it was set up with still exist.
  void TearDown() override { app_.reset(); }
  // Puts a bar after each cell, empty or not, so a letter's place shows: "A||||||" is A in the
  // first cell and five empty ones.
  std::string cells() {
    std::string s;
    for (int i = 0; i < 6; ++i) s += win_->cell(i)->text().toStdString() + "|";
    return s;
  }
  // A failed ASSERT here leaves only this helper; the test goes on with its next line.
  void tap(const std::string& key, const std::vector<std::string>& mods = {}) {
    ASSERT_TRUE(test::tap_handled(*kb_, key, mods)) << key;
  }
  bool focused(int i) {
    return test::pump_until([&] { return QApplication::focusWidget() == win_->cell(i); }, 3000);
  }
  test::ModelServer server_;
  TempDir home_;
  std::unique_ptr<App> app_;
  // Turns null by itself once the window is deleted, so a test can check it before reading the
  // cells.
  QPointer<LoginWindow> win_;
  std::unique_ptr<test::FakeKeyboard> kb_;
};

}  // namespace

TEST(LoginClean, KeepsOnlyKeyCharacters) {
  EXPECT_EQ(login_clean("ab-cd ef"), "ABCDEF");
  // 1, o, 0 and i go as well as the hyphen, the Cyrillic letter and the tab; a, Z and 9 stay.
  EXPECT_EQ(login_clean("a1o0i-фZ9\t"), "AZ9");
}

TEST_F(Login, TypingMovesOnAndBackspaceGoesBackAcrossCells) {
  tap("a");
  EXPECT_EQ(cells(), "A||||||");
  EXPECT_TRUE(focused(1));
  tap("o");  // O is not in the alphabet: dropped, focus stays
  EXPECT_EQ(cells(), "A||||||");
  EXPECT_TRUE(focused(1));
  tap("7");
  EXPECT_TRUE(focused(2));
  tap("BackSpace");  // empty cell: clears the previous one and moves there
  EXPECT_EQ(cells(), "A||||||");
  EXPECT_TRUE(focused(1));
  tap("BackSpace");
  EXPECT_EQ(cells(), "||||||");
  EXPECT_TRUE(focused(0));
}

TEST_F(Login, ACyrillicLetterIsRefused) {
  ASSERT_TRUE(test::use_us_ru_layouts());
  test::lock_group(1);
  tap("a");  // ф in the Russian layout
  // Back to the first layout before the checks, so later taps give Latin letters again.
  test::lock_group(0);
  EXPECT_EQ(cells(), "||||||");
  EXPECT_TRUE(focused(0));
}

TEST_F(Login, PastingAKeyFillsTheCellsAndSignsIn) {
  QGuiApplication::clipboard()->setText("ab-cd ef");
  tap("v", {"Control_L"});
  // The check may already have signed in and closed the window; the key it sent shows the cells.
  if (win_) EXPECT_EQ(cells(), "A|B|C|D|E|F|");
  ASSERT_TRUE(test::pump_until([&] { return !app_->login; }, 10000));
  EXPECT_EQ(app_->cfg->str("orvik_key"), "ABCDEF");
  ASSERT_FALSE(server_.requests_to("/me").empty());
  EXPECT_EQ(server_.requests_to("/me").back().header("Authorization"), "Bearer ABCDEF");
}

TEST_F(Login, EightPastedCharactersFillSixAndAFailedCheckKeepsThem) {
  // Replaces the key from SetUp, which the first six pasted characters would otherwise match.
  server_.set_valid_key("ZZZZZZ");
  QGuiApplication::clipboard()->setText("ABCDEFGH");
  tap("v", {"Control_L"});
  EXPECT_EQ(cells(), "A|B|C|D|E|F|");
  ASSERT_TRUE(test::pump_until([&] { return win_->err->text() != QString::fromUtf8("Проверяю ключ…"); }, 10000));
  EXPECT_TRUE(app_->login);
  EXPECT_EQ(win_->err->styleSheet().contains("#ff7676"), true);
  EXPECT_EQ(cells(), "A|B|C|D|E|F|");
  EXPECT_TRUE(app_->cfg->str("orvik_key").empty());
}

TEST_F(Login, ShortKeyIsRefusedAndASecondShowLoginReusesTheWindow) {
  tap("Return");
  EXPECT_EQ(win_->err->text().toStdString(), "Ключ — 6 символов: латинские буквы и цифры");
  app_->show_login("Ключ не подошёл — введите новый из бота.");
  // The same pointer as before: only the message changed.
  EXPECT_EQ(app_->login.data(), win_);
  EXPECT_EQ(win_->err->text().toStdString(), "Ключ не подошёл — введите новый из бота.");
}

TEST_F(Login, OwnServerOpensThePanelOnTheModelPage) {
  // SetUp began with provider "orvik"; the switch is complete when the call returns, with no event
  // pumping.
  win_->use_custom();
  EXPECT_FALSE(app_->login);
  EXPECT_EQ(app_->cfg->str("provider"), "custom");
  EXPECT_TRUE(app_->panel);
  EXPECT_EQ(app_->panel_page(), "model");
}
