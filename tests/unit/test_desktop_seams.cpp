// The solver and the capture reach the desktop only through platform/desktop.h: a double stands
// in for X11 here, and what it is asked shows which monitor, pixels and pointer were used.
#include <gtest/gtest.h>

#include "screen/capture.h"
#include "solve/solver.h"
#include "support/fake_desktop.h"

using namespace orvik;
using namespace orvik::test;

TEST(DesktopSeams, CaptureTakesTheMonitorTheNumberPicks) {
  // Entry 0 is the union of all monitors and is never captured; numbers out of range mean 1.
  const struct {
    long long number;
    size_t entry;
  } cases[] = {{1, 1}, {2, 2}, {0, 1}, {-1, 1}, {3, 1}, {99, 1}};
  for (const auto& c : cases) {
    FakeCapture screen;
    const Capture cap = grab_screen(screen, c.number);
    ASSERT_EQ(screen.grabbed, std::vector<size_t>{c.entry}) << c.number;
    const MonitorRect m = screen.list[c.entry];
    EXPECT_EQ(cap.monitor.left, m.left) << c.number;
    EXPECT_EQ(cap.monitor.top, m.top) << c.number;
    EXPECT_EQ(cap.monitor.width, m.width) << c.number;
    EXPECT_EQ(cap.monitor.height, m.height) << c.number;
    EXPECT_EQ(qRed(cap.image.pixel(0, 0)), static_cast<int>(c.entry)) << c.number;
  }
}

TEST(DesktopSeams, CaptureKeepsEveryPixelAndTheRatio) {
  for (int scale : {1, 2}) {
    FakeCapture screen;
    screen.scale = scale;
    const Capture cap = grab_screen(screen, 2);  // 200 × 80 desktop pixels
    ASSERT_EQ(cap.image.format(), QImage::Format_RGB888);
    ASSERT_EQ(cap.image.size(), QSize(200 * scale, 80 * scale));
    EXPECT_DOUBLE_EQ(cap.ratio, scale);
    for (const QPoint p : {QPoint(0, 0), QPoint(7, 3), QPoint(200 * scale - 1, 80 * scale - 1), QPoint(130, 41)}) {
      const QRgb px = cap.image.pixel(p);
      EXPECT_EQ(qRed(px), 2);
      EXPECT_EQ(qGreen(px), p.x() % 256) << p.x() << "," << p.y();
      EXPECT_EQ(qBlue(px), p.y() % 256) << p.x() << "," << p.y();
    }
  }
}

TEST(DesktopSeams, CaptureFailureReachesTheCaller) {
  FakeCapture screen;
  screen.fail = true;
  EXPECT_THROW(grab_screen(screen, 1), std::runtime_error);
}

TEST(DesktopSeams, SolverEnvironmentUsesTheDesktopItIsGiven) {
  auto desktop = std::make_shared<FakeDesktop>();
  const SolverEnv env = desktop_solver_env(desktop);

  const Capture cap = env.grab(2);
  EXPECT_EQ(desktop->screen.grabbed, std::vector<size_t>{2});
  EXPECT_EQ(cap.monitor.left, 100);

  desktop->mouse.x = 150;
  desktop->mouse.y = 60;
  EXPECT_EQ(env.pointer(), (PointerPos{{150.0, 60.0}}));
  desktop->mouse.readable = false;
  EXPECT_EQ(env.pointer(), PointerPos{});  // unreadable: no cursor line, not a failure
  desktop->has_pointer = false;
  EXPECT_EQ(env.pointer(), PointerPos{});  // no pointer at all: the same

  desktop->has_pointer = true;
  auto clicker = env.pointer_facility();
  clicker->set_position(10, 20);
  clicker->press(LEFT_BUTTON);
  clicker->release(LEFT_BUTTON);
  ASSERT_EQ(desktop->mouse.actions.size(), 3u);
  EXPECT_EQ(desktop->mouse.actions[0].what, "move");
  EXPECT_EQ(desktop->mouse.actions[2].what, "release");
  EXPECT_EQ(desktop->mouse.actions[2].x, 10);
}
