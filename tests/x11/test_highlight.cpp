// Highlight windows on a real X server with a window manager: exact placement, clicks that pass
// through to the page beneath, the auto-hide, and when nothing is shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/clock.h"
#include "support/x11_probe.h"
#include "support/xvfb.h"
#include "ui/highlight.h"

using namespace orvik;

namespace {

// Runs the event loop until `done` holds or a generous deadline passes (a hang guard, not a
// timing check).
template <class F>
bool wait_until(F done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

void settle(int ms = 200) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Page : public QWidget {
 public:
  Page() : QWidget(nullptr, Qt::Window) {}
  int presses = 0;
  QPoint last;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    last = e->globalPosition().toPoint();
  }
};

struct Marks : ::testing::Test {
  std::vector<QPointer<QWidget>> wins;
  QTimer* job = nullptr;
  QObject owner;  // declared last: its timers go before the list they refer to
  ~Marks() override { hide_marks(wins, job); }
  Config cfg(json values) {
    json m = {{"highlight_enabled", true}, {"highlight_seconds", 0}};
    for (auto& [k, v] : values.items()) m[k] = v;
    return Config(m);
  }
  int alive() const {
    int n = 0;
    for (const auto& w : wins) n += w && w->isVisible();
    return n;
  }
};

}  // namespace

TEST_F(Marks, WindowsStandAtTheShapesExactly) {
  const Config c = cfg({{"mark_style", "рамка + линия"}, {"mark_width", 3}, {"mark_color", "#ff0000"}});
  show_marks(wins, job, &owner, {{100, 200, 300, 220}}, c, false);
  ASSERT_EQ(wins.size(), 5u);
  settle();
  const QRect want[] = {{94, 196, 212, 3}, {94, 221, 212, 3}, {94, 196, 3, 28}, {303, 196, 3, 28}, {100, 227, 200, 4}};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(wins[i]);
    EXPECT_EQ(test::x11_window_geometry(wins[i]->winId()), want[i]) << i;
    EXPECT_TRUE(wins[i]->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(wins[i]->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_NEAR(wins[i]->windowOpacity(), 0.9, 0.005);  // X keeps 1/255 steps
  }
  EXPECT_EQ(job, nullptr);  // highlight_seconds 0: stays until hidden
  hide_marks(wins, job);
  EXPECT_TRUE(wins.empty());
}

TEST_F(Marks, AClickAtTheCentreReachesThePageBeneath) {
  Page page;
  page.setGeometry(50, 150, 400, 150);
  page.show();
  ASSERT_TRUE(wait_until([&] { return page.isVisible() && page.windowHandle() && page.windowHandle()->isExposed(); }));
  settle(300);
  const Config c = cfg({{"mark_style", "заливка"}});
  show_marks(wins, job, &owner, {{100, 200, 300, 220}}, c, false);
  ASSERT_EQ(wins.size(), 1u);
  settle(300);
  EXPECT_EQ(test::x11_window_geometry(wins[0]->winId()), QRect(94, 196, 212, 28));
  EXPECT_NEAR(wins[0]->windowOpacity(), 0.9 * 0.35, 0.005);
  test::x11_click(200, 210);  // the box's centre, under the fill
  ASSERT_TRUE(wait_until([&] { return page.presses > 0; })) << "the highlight caught the click";
  EXPECT_EQ(page.last, QPoint(200, 210));
  EXPECT_EQ(alive(), 1);  // and it is still shown
}

// The solver's pause before a capture follows the windows: whole while they show, none once they
// have been gone for it, whether a hide, the auto-hide or a new highlight removed them.
TEST_F(Marks, ThePresenceFollowsTheWindows) {
  HighlightPresence presence;
  const auto now = [] { return steady_clock().now(); };
  EXPECT_EQ(presence.pause(now(), 0.2), 0.0);  // none shown yet
  show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({}), false, &presence);
  EXPECT_EQ(presence.pause(now() + 60, 0.2), 0.2);
  double before = now();
  hide_marks(wins, job, &presence);
  double after = now();
  EXPECT_EQ(presence.pause(before, 0.2), 0.2);
  EXPECT_EQ(presence.pause(after + 0.2, 0.2), 0.0);

  // Shown again, then taken by its auto-hide.
  before = now();
  show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({{"highlight_seconds", 0.3}}), false, &presence);
  EXPECT_EQ(presence.pause(now() + 60, 0.2), 0.2);
  ASSERT_TRUE(wait_until([&] { return wins.empty(); }));
  after = now();
  EXPECT_EQ(presence.pause(after + 0.2, 0.2), 0.0);

  // Replaced by nothing: a highlight switched off leaves none on screen.
  show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({}), false, &presence);
  show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({{"highlight_enabled", false}}), false, &presence);
  after = now();
  EXPECT_TRUE(wins.empty());
  EXPECT_EQ(presence.pause(after + 0.2, 0.2), 0.0);
}

TEST_F(Marks, HighlightSecondsHideThem) {
  show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({{"highlight_seconds", 0.3}}), false);
  EXPECT_EQ(wins.size(), 5u);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->interval(), 300);
  ASSERT_TRUE(wait_until([&] { return wins.empty(); }));
  EXPECT_EQ(job, nullptr);
}

TEST_F(Marks, NothingIsShownForNoBoxesOrWhenSwitchedOff) {
  show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({{"highlight_seconds", 8}}), false);
  ASSERT_EQ(wins.size(), 5u);
  QPointer<QWidget> old = wins[0];
  QPointer<QTimer> old_job = job;
  show_marks(wins, job, &owner, {}, cfg({}), false);  // the previous highlight goes, nothing comes
  EXPECT_TRUE(wins.empty());
  EXPECT_EQ(job, nullptr);
  EXPECT_TRUE(old.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old_job.isNull());

  for (json off : {json(false), json("False"), json("0"), json("нет")}) {
    show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({{"highlight_enabled", off}}), false);
    EXPECT_TRUE(wins.empty()) << off;
  }
  for (json on : {json(true), json("1"), json("Да"), json("TRUE")}) {
    show_marks(wins, job, &owner, {{10, 10, 60, 30}}, cfg({{"highlight_enabled", on}}), false);
    EXPECT_EQ(wins.size(), 5u) << on;
  }
  // The panel's preview shows even when highlighting is off, and lasts at most 4 seconds.
  const Config preview(preview_cfg(cfg({{"highlight_enabled", false}, {"highlight_seconds", 10}}).snapshot(),
                                   {{"mark_style", "заливка"}}));
  const DesktopBox box = preview_box({100, 100});
  show_marks(wins, job, &owner, {box}, preview, true);
  ASSERT_EQ(wins.size(), 1u);
  settle();
  EXPECT_EQ(test::x11_window_geometry(wins[0]->winId()), QRect(344, 126, 432, 34));
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->interval(), 4000);
}

int main(int argc, char** argv) {
  orvik::test::ensure_xvfb();
  orvik::test::ensure_window_manager();
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
