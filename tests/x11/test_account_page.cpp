// The account page of the settings panel against the test server's hosted account.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <cstdlib>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "model/account.h"
#include "support/model_server.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/account_page.h"
#include "ui/settings_panel.h"

using namespace orvik;
using orvik::test::TempDir;

namespace {

// Each test runs a whole App in its own folder, pointed at a model server inside the test, with
// the settings panel already open. Tests change what the server reports or press widgets by name,
// then run the event loop until the page follows. ACCOUNT outlives the App, so it is cleared on
// both sides of a test.
class AccountPage : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    ACCOUNT.reset();
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    json c = {{"provider", "orvik"}, {"orvik_api", server_.url("/v1")}, {"orvik_key", key()}};
    test::write_file(home_.file("config.json"), c.dump());
    init_paths();
    // Set before App exists, since its start-up check may ask at once. The trainer is over its cap
    // (7 of 5) and chat is left out, so both odd cases reach the page.
    server_.set_me({{"balance", 3},
                    {"name", ""},
                    {"today", {{"trainer", {{"got", 7}, {"cap", 5}}}, {"site", {{"got", 0}, {"cap", 0}}}}},
                    {"rules", {{"task", 3}}}});
    app_ = std::make_unique<App>();
    app_->toggle_panel();
    panel_ = dynamic_cast<SettingsPanel*>(app_->panel.data());
    ASSERT_NE(panel_, nullptr);
  }
  void TearDown() override {
    app_.reset();
    ACCOUNT.reset();
  }
  virtual std::string key() const { return "ABCDEF"; }
  QWidget* page() { return panel_->page("account"); }
  // The live widget of that name on the page (rebuilt pages leave old ones until deleted).
  template <class T>
  T* find(const char* name) {
    for (T* w : page()->findChildren<T*>(name)) {
      bool live = true;
      // A label inside a hidden old body is not hidden itself, so isHidden() is checked on the
      // widget and on each parent below the page. The page's own state is left out.
      for (QWidget* p = w; p && p != page(); p = p->parentWidget()) live = live && !p->isHidden();
      if (live) return w;
    }
    return nullptr;
  }
  std::string text(const char* name) {
    QLabel* l = find<QLabel>(name);
    return l ? l->text().toStdString() : "<none>";
  }
  void press(const char* name) {
    QWidget* w = find<QWidget>(name);
    ASSERT_NE(w, nullptr) << name;
    // Only the press is sent, with no release, and sendEvent delivers it before returning.
    QMouseEvent ev(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
  }
  void settle() { test::pump_events(50); }
  test::ModelServer server_;
  TempDir home_;
  std::unique_ptr<App> app_;
  SettingsPanel* panel_ = nullptr;
};

class SignedOut : public AccountPage {
  std::string key() const override { return ""; }
};

}  // namespace

TEST(AccountPieces, BalanceCaptionRulesAndBars) {
  EXPECT_EQ(balance_caption(1), "запрос остался");
  EXPECT_EQ(balance_caption(3), "запроса осталось");
  // 11 ends in 1 yet takes the plural form, and so does an unknown balance.
  EXPECT_EQ(balance_caption(11), "запросов осталось");
  EXPECT_EQ(balance_caption(std::nullopt), "запросов осталось");
  EXPECT_EQ(rules_line({{"task", 3}}),
            "📚 +3 за задачу в тренажёре  ·  ⏱ +1 за 10 мин на сайте  ·  💬 +2 за плюс репутации в беседе.  "
            "Вопросы из базы ответов — бесплатно.");
  // 7 of 5 stops at the full width, so column 99 is filled; a cap of 0 leaves the bar empty; 1 of
  // 2 fills columns 0 to 49.
  const QImage full = progress_bar(100, 4, 7, 5);
  EXPECT_EQ(full.pixelColor(99, 2), QColor("#3fd8e0"));
  const QImage none = progress_bar(100, 4, 0, 0);
  EXPECT_EQ(none.pixelColor(0, 2), QColor("#0a2147"));
  const QImage half = progress_bar(100, 4, 1, 2);
  EXPECT_EQ(half.pixelColor(49, 2), QColor("#3fd8e0"));
  EXPECT_EQ(half.pixelColor(50, 2), QColor("#0a2147"));
}

TEST_F(AccountPage, RefreshShowsTheAccountFromTheServer) {
  // The start-up check fills the page once; the button asks again and the page follows.
  ASSERT_TRUE(test::pump_until([&] { return text("balance") == "3"; }, 10000));
  EXPECT_EQ(text("balance_caption"), "запроса осталось");
  json me = {{"balance", 1}, {"name", ""}, {"today", {{"trainer", {{"got", 7}, {"cap", 5}}}, {"site", {{"got", 0}, {"cap", 0}}}}},
             {"rules", {{"task", 3}}}};
  // Changed only after 3 was on the page, so the 1 awaited below cannot come from the start-up
  // check.
  server_.set_me(me);
  press("refresh");
  ASSERT_TRUE(test::pump_until([&] { return text("balance") == "1"; }, 10000));
  EXPECT_EQ(text("balance_caption"), "запрос остался");
  EXPECT_EQ(text("name"), "Студент");
  EXPECT_EQ(text("key"), "ключ ABC•••");
  EXPECT_NE(text("rules").find("+3 за задачу"), std::string::npos);
  QWidget* trainer = find<QWidget>("today_trainer");
  ASSERT_NE(trainer, nullptr);
  // Both rows have a label named figures, so the search starts from the row. The count is shown
  // uncapped, and chat, absent from the reply, reads 0/0.
  EXPECT_EQ(trainer->findChild<QLabel*>("figures")->text().toStdString(), "7/5 сегодня");
  EXPECT_EQ(find<QWidget>("today_chat")->findChild<QLabel*>("figures")->text().toStdString(), "0/0 сегодня");
}

TEST_F(AccountPage, SignOutTurnsThePageIntoTheSignInForm) {
  press("sign_out");
  ASSERT_TRUE(test::pump_until([&] { return find<QLabel>("signed_out") != nullptr; }, 5000));
  EXPECT_TRUE(app_->cfg->str("orvik_key").empty());
  EXPECT_TRUE(app_->login);
  EXPECT_EQ(find<QLabel>("balance"), nullptr);
}

TEST_F(AccountPage, SwitchingToAnOwnServerAndBackWithoutAKey) {
  auto* combo = find<QComboBox>("provider");
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(1);
  // setCurrentIndex() does not emit textActivated, which Qt keeps for a user's choice, so the test
  // emits it.
  Q_EMIT combo->textActivated(combo->currentText());
  settle();
  EXPECT_EQ(app_->cfg->str("provider"), "custom");
  EXPECT_NE(find<QLabel>("custom_note"), nullptr);
  EXPECT_EQ(find<QLabel>("balance"), nullptr);
  EXPECT_EQ(json::parse(test::read_file(home_.file("config.json")))["provider"], "custom");

  // Without a key, going back to the hosted provider has to end in the sign-in form and the login
  // window.
  app_->cfg->set("orvik_key", "");
  // The switch rebuilt the page, so the earlier combo pointer may be stale.
  combo = find<QComboBox>("provider");
  combo->setCurrentIndex(0);
  Q_EMIT combo->textActivated(combo->currentText());
  settle();
  EXPECT_EQ(app_->cfg->str("provider"), "orvik");
  EXPECT_TRUE(app_->login);
  EXPECT_NE(find<QLabel>("signed_out"), nullptr);
}

TEST_F(SignedOut, TheSignInButtonOpensTheLogin) {
  EXPECT_NE(find<QLabel>("signed_out"), nullptr);
  press("sign_in");
  EXPECT_TRUE(app_->login);
}
