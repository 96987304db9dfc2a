// Reviewed pictures of the settings panel (every page, the account page signed in and signed
// out) and of the login window (empty, with an error, with cells filled), compared with
// tests/data/ref/ within a small tolerance. Everything that could change between runs is held
// still: fixed fonts and sizes, the pointer far away, no blinking caret, the loaders and the
// account check finished before the picture is taken, and paths shown by their fixed tails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "model/account.h"
#include "support/image_compare.h"
#include "support/model_server.h"
#include "support/qt_app.h"
#include "support/qt_keys.h"
#include "support/temp_dir.h"
#include "support/x11_probe.h"
#include "support/xvfb.h"
#include "ui/login_window.h"
#include "ui/settings_panel.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = fs::path(ORVIK_TEST_DATA).parent_path().parent_path();

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_window_manager();
    test::qt_app();
    QApplication::setCursorFlashTime(0);  // a caret that never blinks
    test::x11_move_pointer(1279, 799);    // nothing hovered
    ACCOUNT.reset();
    // The about page shows the configuration and log paths by their last 46 characters: a long
    // fixed folder name keeps the random part of the temporary folder out of the picture.
    home_ = fs::path(tmp_.path()) / "orvik-solver-panel-screenshots-home";
    fs::create_directories(home_);
    fs::copy(kSourceDir / "assets", home_ / "assets", fs::copy_options::recursive);
    ::setenv("ORVIK_SOLVER_HOME", home_.c_str(), 1);
    server_.set_valid_key("K7M2PQ");
    server_.set_me({{"balance", 42},
                    {"name", "Ира"},
                    {"today", {{"trainer", {{"got", 3}, {"cap", 10}}}, {"site", {{"got", 12}, {"cap", 10}}}}},
                    {"rules", {{"task", 2}, {"site_reward", 1}, {"site_minutes", 10}, {"rep", 2}}}});
    json c = {{"provider", "orvik"}, {"orvik_api", server_.url("/v1")}, {"orvik_key", key()},
              {"api_base", "http://localhost:11434/v1"}, {"api_key", "sk-secret"}, {"model", "qwen2.5:7b"}};
    test::write_file((home_ / "config.json").string(), c.dump());
    init_paths();
    app_ = std::make_unique<App>();
    // The about page counts what the loaders found; wait for them.
    ASSERT_TRUE(test::pump_until([&] { return app_->solver->kb() && app_->solver->bank(); }, 10000));
  }
  void TearDown() override {
    app_.reset();
    ACCOUNT.reset();
  }
  virtual std::string key() const { return "K7M2PQ"; }
  SettingsPanel* open_panel() {
    app_->set_status("💾 Настройки сохранены");
    app_->toggle_panel();
    auto* p = dynamic_cast<SettingsPanel*>(app_->panel.data());
    EXPECT_TRUE(p && test::pump_until([&] { return p->isActiveWindow(); }, 10000));
    return p;
  }
  // The window as drawn, with no field focused (no caret, no focus ring) and nothing pending.
  static QImage picture(QWidget* w, bool keep_focus = false) {
    if (!keep_focus)
      if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::pump_events(0);
    return w->grab().toImage();
  }
  // The main area under the banner: the page and the footer.
  static QImage below_banner(const QImage& panel) { return panel.copy(214, 104, panel.width() - 214, panel.height() - 104); }
  QString live_label(QWidget* page, const char* name) {
    for (QLabel* l : page->findChildren<QLabel*>(name))
      if (l->isVisibleTo(page)) return l->text();
    return {};
  }

  test::TempDir tmp_;
  fs::path home_;
  test::ModelServer server_;
  std::unique_ptr<App> app_;
};

class SignedOutImages : public Images {
  std::string key() const override { return ""; }
};

}  // namespace

TEST_F(Images, EverySettingsPage) {
  // The start-up account check fills the account page.
  ASSERT_TRUE(test::pump_until([] { return ACCOUNT.balance() == 42; }, 10000));
  SettingsPanel* p = open_panel();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return live_label(p->page("account"), "balance") == "42"; }, 10000));
  // The whole window once; for the other pages the part under the banner (whose texts are read
  // back instead), which keeps the reference pictures small.
  for (const auto& pg : PAGES()) {
    p->show_page(pg.key);
    const std::string name = std::string("panel_") + pg.key;
    EXPECT_EQ(p->findChild<QLabel*>("banner_title")->text().toStdString(), pg.title);
    EXPECT_EQ(p->findChild<QLabel*>("banner_subtitle")->text().toStdString(), pg.subtitle);
    const QImage img = picture(p);
    EXPECT_EQ(test::check_reference(pg.key == std::string("account") ? img : below_banner(img), name), "") << name;
  }
}

TEST_F(SignedOutImages, AccountPageAndLoginWindow) {
  // Without a key the login window opens by itself shortly after the start.
  ASSERT_TRUE(test::pump_until([&] { return app_->login; }, 10000));
  auto* w = dynamic_cast<LoginWindow*>(app_->login.data());
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(test::give_keyboard_focus(w->cell(0)));
  EXPECT_EQ(test::check_reference(picture(w, true), "login_empty"), "");

  w->fill("K7M");  // three cells, the focus on the fourth
  ASSERT_TRUE(test::give_keyboard_focus(w->cell(3)));
  EXPECT_EQ(test::check_reference(picture(w, true), "login_filled"), "");
  w->close();

  app_->dispatch(Event{"login", "Ключ не подошёл — введите новый из бота."});
  w = dynamic_cast<LoginWindow*>(app_->login.data());
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(test::give_keyboard_focus(w->cell(0)));
  EXPECT_EQ(test::check_reference(picture(w, true), "login_error"), "");
  w->close();

  SettingsPanel* p = open_panel();
  ASSERT_NE(p, nullptr);
  p->show_page("account");
  EXPECT_EQ(test::check_reference(below_banner(picture(p)), "panel_account_signed_out"), "");
}
