// The settings panel's look on a real X server: where its pages and texts actually land.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStackedLayout>
#include <cstdlib>
#include <filesystem>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/look.h"
#include "ui/settings_panel.h"
#include "ui/theme.h"

using namespace orvik;
using orvik::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The panel of a freshly started shell with the given settings, every page shown once in turn.
class PanelLayout : public ::testing::Test {
 protected:
  void open(const json& cfg) {
    test::qt_app();
    app_.reset();
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    test::write_file(home_.file("config.json"), cfg.dump());
    std::error_code ec;  // the logos, as beside the installed program
    fs::copy(fs::path(ORVIK_TEST_DATA).parent_path().parent_path() / "assets", fs::path(home_.path()) / "assets",
             fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    init_paths();
    app_ = std::make_unique<App>();
    app_->toggle_panel();
    panel_ = dynamic_cast<SettingsPanel*>(app_->panel.data());
    ASSERT_NE(panel_, nullptr);
    ASSERT_TRUE(test::pump_until([&] { return panel_->isVisible(); }, 10000));
  }
  void show(const std::string& key) {
    panel_->show_page(key);
    test::pump_events(100);
  }
  void TearDown() override { app_.reset(); }

  TempDir home_;
  std::unique_ptr<App> app_;
  SettingsPanel* panel_ = nullptr;
};

const std::vector<json> kSetups = {
    {{"provider", "custom"}, {"api_base", "http://127.0.0.1:9/v1"}, {"retries", 0}},
    {{"provider", "orvik"}, {"orvik_key", ""}},  // the account page asks to sign in
};

}  // namespace

TEST_F(PanelLayout, PagesSitInsideTheirMarginsAndTheirCardsInsideThePages) {
  for (const auto& cfg : kSetups) {
    ASSERT_NO_FATAL_FAILURE(open(cfg));
    for (const auto& pg : PAGES()) {
      show(pg.key);
      QWidget* page = panel_->page(pg.key);
      const QRect r(page->mapTo(panel_, QPoint(0, 0)), page->size());
      EXPECT_EQ(r.left(), px(214) + 22) << pg.key;
      EXPECT_EQ(panel_->width() - 1 - r.right(), 22) << pg.key;
      EXPECT_EQ(r.top(), px(104) + 4) << pg.key;
      for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!w->isVisible()) continue;
        EXPECT_TRUE(page->rect().contains(w->geometry())) << pg.key << ": " << w->metaObject()->className();
      }
    }
  }
}

TEST_F(PanelLayout, WrappedTextsShowEveryLineInsideTheirCard) {
  for (const auto& cfg : kSetups) {
    ASSERT_NO_FATAL_FAILURE(open(cfg));
    int wrapped = 0;
    for (const auto& pg : PAGES()) {
      show(pg.key);
      for (QLabel* l : panel_->page(pg.key)->findChildren<QLabel*>()) {
        if (!l->isVisible() || !l->wordWrap()) continue;
        ++wrapped;
        const std::string text = l->text().toStdString();
        EXPECT_GE(l->height(), l->heightForWidth(l->width())) << pg.key << ": lines cut off: " << text;
        const QWidget* card = l->parentWidget();
        const QRect in_card(l->mapTo(card, QPoint(0, 0)), l->size());
        EXPECT_TRUE(card->rect().contains(in_card)) << pg.key << ": outside its card: " << text;
      }
    }
    // The main page's tip, the hotkey note and the about text at least.
    EXPECT_GE(wrapped, 3);
  }
}

TEST_F(PanelLayout, SidebarKeepsItsColourBesideTheLogo) {
  ASSERT_NO_FATAL_FAILURE(open(kSetups[0]));
  ASSERT_FALSE(theme_logos().logo.isNull()) << "no logo to show";
  const QImage shot = panel_->grab().toImage();
  // Down the sidebar's left edge, past the logo (22 + 84 + 8 pixels) to the program's name.
  const QColor want = color(SIDEBAR);
  for (int y = 0; y < px(114); ++y)
    ASSERT_EQ(shot.pixelColor(2, y).name().toStdString(), want.name().toStdString()) << "at y = " << y;
}
