// The settings panel on a screen too short for its tallest page: the window stays 60 px short of
// the screen, the banner and every page keep their full heights, and the footer is what gives way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStackedLayout>
#include <cstdlib>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "support/model_server.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "ui/scale.h"
#include "ui/settings_panel.h"

using namespace orvik;

TEST(ShortScreen, PagesAndBannerKeepTheirHeightsAndTheFooterGivesWay) {
  test::qt_app();
  test::TempDir home;
  test::ModelServer server;
  ::setenv("ORVIK_SOLVER_HOME", home.path().c_str(), 1);
  test::write_file(home.file("config.json"),
                   json({{"provider", "custom"}, {"api_base", server.url("/v1")}, {"retries", 0}}).dump());
  init_paths();
  App app;
  app.toggle_panel();
  auto* p = dynamic_cast<SettingsPanel*>(app.panel.data());
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(UI_SCALE, 1.0);
  test::pump_events(50);

  EXPECT_EQ(p->height(), 600 - 60);
  EXPECT_EQ(p->width(), 214 + 660);
  auto* banner = p->findChild<QLabel*>("banner");
  QWidget* footer = p->findChild<QWidget*>("footer");
  ASSERT_TRUE(banner && footer);
  EXPECT_EQ(banner->geometry(), QRect(0, 0, 660, 104));
  EXPECT_EQ(banner->pixmap().size(), QSize(660, 104));
  int tallest = 0;
  for (const auto& pg : PAGES()) {
    p->show_page(pg.key);
    test::pump_events(0);
    QWidget* page = p->page(pg.key);
    const int need = page->sizeHint().height();
    tallest = std::max(tallest, need);
    EXPECT_GE(page->height(), need) << pg.key;  // nothing of a page is squeezed or cut
    const int top = page->mapTo(p, QPoint(0, 0)).y();
    EXPECT_GT(top, banner->geometry().bottom()) << pg.key;
    EXPECT_GE(footer->mapTo(p, QPoint(0, 0)).y(), top + need) << pg.key;  // the footer comes after it
  }
  // The pages need more than the screen gives: the footer lost height at the bottom edge.
  EXPECT_GT(tallest + 104 + 90, p->height());
  EXPECT_GT(footer->mapTo(p, QPoint(0, footer->sizeHint().height())).y(), p->height());
}

int main(int argc, char** argv) {
  orvik::test::ensure_xvfb("1280x600x24");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
