// The application shell inside the test process: the tick, the event table, own windows, scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/scale.h"
#include "ui/status_card.h"

using namespace orvik;
using orvik::test::TempDir;

namespace {

// Each test builds an App on its own folder and drives it in one of three ways. poll() runs a tick
// by hand, taking the queued events to their actions; pumping the event loop lets the shell's own
// tick do the same; dispatch() hands over a single event without the queue. The card, the windows
// and the solver's exclusion list are then read straight from the App.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    test::write_file(home_.file("config.json"), config_text());
    init_paths();
    app_ = std::make_unique<App>();
  }
  void TearDown() override { app_.reset(); }
  virtual std::string config_text() const {
    return R"({"provider": "custom", "api_base": "http://127.0.0.1:9/v1", "retries": 0})";
  }
  TempDir home_;
  std::unique_ptr<App> app_;
};

class BackgroundShell : public Shell {
  std::string config_text() const override {
    return R"({"provider": "custom", "api_base": "http://127.0.0.1:9/v1", "show_status": false})";
  }
};

}  // namespace

TEST_F(Shell, EventsPostedDuringATickAreHandledInThatTickInOrder) {
  std::vector<std::string> seen;
  app_->set_action("a", [&](const json&) {
    seen.push_back("a");
    // The queue still holds c here, so b goes behind it; the tick goes on until the queue is
    // empty, hence a, c1, b. An event posted without a payload carries JSON null, which dumps as
    // null.
    app_->q->post("b");
  });
  app_->set_action("b", [&](const json& p) { seen.push_back("b" + p.dump()); });
  app_->set_action("c", [&](const json& p) { seen.push_back("c" + p.get<std::string>()); });
  app_->q->post("a");
  app_->q->post("c", "1");
  app_->poll();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c1", "bnull"}));
  EXPECT_EQ(app_->q->size(), 0u);
}

TEST_F(Shell, AThrowingActionNeitherStopsTheTickNorTheRestOfTheQueue) {
  int ok = 0;
  // The tick catches this for the one event and logs its text; the unknown kind after it is passed
  // over, and ok still runs.
  app_->set_action("boom", [](const json&) { throw std::runtime_error("сломалось"); });
  app_->set_action("ok", [&](const json&) { ++ok; });
  app_->q->post("boom");
  app_->q->post("unknown-kind");
  app_->q->post("ok");
  app_->poll();
  EXPECT_EQ(ok, 1);
  // The next tick is still armed: an event posted now is handled without calling poll by hand.
  app_->q->post("ok");
  EXPECT_TRUE(test::pump_until([&] { return ok == 2; }, 2000));
  EXPECT_NE(test::read_file(home_.file("orvik_solver.log")).find("сломалось"), std::string::npos);
}

TEST_F(Shell, WorkerStatusReachesTheCardThroughTheQueue) {
  app_->q->post("wrong");  // nothing learned yet: the solver reports through the queue
  // The status comes back as a further event, so the loop is pumped until it lands.
  EXPECT_TRUE(test::pump_until([&] { return app_->last_status() == "Нечего удалять: ещё не было ответа"; }, 2000));
}

TEST_F(Shell, ExclusionRectanglesFollowTheVisibleWindows) {
  app_->set_status_visible(false);
  EXPECT_TRUE(app_->own_windows().empty());

  app_->set_status_visible(true);
  test::pump_events(100);
  const QRect g = app_->status_win->geometry();
  auto rects = app_->own_windows();
  ASSERT_EQ(rects.size(), 1u);
  // The rectangle reaches 4 beyond the window at the left, right and bottom, and 40 above it. The
  // panel below, if it stays at 300, 200 with 400 by 300, gives 296, 160, 704, 504.
  EXPECT_EQ(rects[0], (Rect{g.x() - 4.0, g.y() - 40.0, g.x() + g.width() + 4.0, g.y() + g.height() + 4.0}));

  auto* panel = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
  panel->setGeometry(300, 200, 400, 300);
  panel->show();
  app_->panel = panel;
  test::pump_events(100);
  rects = app_->own_windows();
  ASSERT_EQ(rects.size(), 2u);
  const QRect pg = panel->geometry();
  EXPECT_EQ(rects[1], (Rect{pg.x() - 4.0, pg.y() - 40.0, pg.x() + pg.width() + 4.0, pg.y() + pg.height() + 4.0}));

  // Every tick hands the solver the current list.
  app_->poll();
  EXPECT_EQ(app_->solver->exclude()->size(), 2u);
  // A hidden panel drops out of own_windows(), and the next tick passes the shorter list to the
  // solver.
  panel->hide();
  app_->poll();
  EXPECT_EQ(app_->solver->exclude()->size(), 1u);
  delete panel;
}

TEST_F(Shell, ToggleAndShowStatusEvents) {
  ASSERT_TRUE(app_->status_visible);
  app_->dispatch({"toggle_status", nullptr});
  EXPECT_FALSE(app_->status_visible);
  EXPECT_FALSE(app_->status_win->isVisible());
  app_->dispatch({"toggle_status", nullptr});
  EXPECT_TRUE(app_->status_win->isVisible());
  // Unlike toggle_status, this leaves a visible card visible.
  app_->dispatch({"show_status", nullptr});
  EXPECT_TRUE(app_->status_visible);
  EXPECT_TRUE(app_->status_win->isVisible());
}

TEST_F(Shell, ReadyCardNamesTheSolveHotkey) {
  EXPECT_EQ(app_->card->title(), "Готов к работе");
  EXPECT_NE(app_->card->body().find("нажмите F8."), std::string::npos);
}

TEST_F(BackgroundShell, BackgroundModeFillsTheCardThenHidesIt) {
  EXPECT_FALSE(app_->status_visible);
  EXPECT_FALSE(app_->status_win->isVisible());
  EXPECT_EQ(app_->card->title(), "Работает в фоне");
  EXPECT_EQ(app_->card->body(),
            "Наведите курсор на вопрос и нажмите F8. F6 — спрятать или показать эту карточку.");
  // Showing the card brings back the text written before it was hidden, not the ready text.
  app_->dispatch({"show_status", nullptr});
  EXPECT_TRUE(app_->status_win->isVisible());
  EXPECT_EQ(app_->card->title(), "Работает в фоне");
}

TEST(Scale, FromScreenDensity) {
  // The scale follows the density over 96: 144 gives 1.5. Values under 1 are raised to it, so 72
  // (0.75) and a density of 0 give 1.0; 300 comes out as 3.0, not 3.125. With the mac flag, 144
  // stays at 1.0.
  struct Case {
    double dpi;
    bool mac;
    double scale;
  } cases[] = {{96, false, 1.0}, {144, false, 1.5}, {300, false, 3.0}, {72, false, 1.0},
               {192, false, 2.0}, {0, false, 1.0},  {144, true, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ui_scale_for_dpi(c.dpi, c.mac), c.scale) << c.dpi;
}
