// Pointer travel schedule and the click loop, against a recording pointer and a fake clock.
#include <gtest/gtest.h>

#include <cmath>

#include "solve/pointer.h"
#include "support/fake_pointer.h"

using namespace orvik;
using orvik::test::FakeClock;
using orvik::test::RecordingPointer;

namespace {
// Stands in for the random source: whatever range is asked for, the answer is v, or the nearer end
// when v lies outside it, so the caller still gets a number within its own limits.
Uniform fixed(double v) {
  return [v](double lo, double hi) { return std::clamp(v, lo, hi); };
}
// Makes a drawn value predictable from its range: a press held for 0.05 .. 0.09 s lasts 0.07 s in
// the click loop test.
Uniform midpoint() {
  return [](double lo, double hi) { return (lo + hi) / 2; };
}
}  // namespace

// The factor on the speed is 0.6 + 0.4 * distance / 800, with the distance capped: 1200 / 800 =
// 1.5, so 2.0 * (0.6 + 0.4 * 1.5) = 2.4 s. The step counts fit 120 a second with the fraction
// dropped: 0.39 * 120 = 46.8 gives 46.
TEST(MovePlan, DurationAndSteps) {
  struct Case {
    double speed, dist, duration;
    int steps;
  } cases[] = {
      {0.6, 100, 0.39, 46},          // 0.6 * (0.6 + 0.4 * 0.125)
      {0.15, 10, 0.15 * 0.605, 12},  // would be 10 steps: at least 12
      {2.0, 2000, 2.4, 288},         // the factor stops growing at 1200 units
      {4.0, 2000, 3.0, 360},         // cut to 3 s
      {0.05, 10, 0.08, 12},          // raised to 0.08 s
  };
  for (const auto& c : cases) {
    const MovePlan p = plan_move(0, 0, c.dist, 0, c.speed, 0);
    EXPECT_FALSE(p.jump);
    EXPECT_NEAR(p.duration, c.duration, 1e-9) << c.speed << " " << c.dist;
    EXPECT_EQ(p.steps, c.steps) << c.speed << " " << c.dist;
  }
  EXPECT_TRUE(plan_move(10, 10, 12, 12, 0.6, 0).jump);  // 2.83 units
  // Exactly 3 units is already a way to travel, so the limit for a jump lies above 2.83 and no
  // higher than 3.
  EXPECT_FALSE(plan_move(10, 10, 13, 10, 0.6, 0).jump);
}

TEST(MovePlan, ControlPointBowsSidewaysByTheBend) {
  const MovePlan p = plan_move(0, 0, 100, 0, 0.6, 0.18);
  EXPECT_DOUBLE_EQ(p.cx, 50);
  EXPECT_DOUBLE_EQ(p.cy, 18);  // normal (0, 1) times 0.18 * 100
  // Both halves fit one cubic, mirrored: 4 * 0.25^3 = 0.0625 on the way in, 1 - 4 * 0.25^3 =
  // 0.9375 on the way out.
  EXPECT_DOUBLE_EQ(ease_in_out(0.25), 0.0625);
  EXPECT_DOUBLE_EQ(ease_in_out(0.75), 0.9375);
  EXPECT_DOUBLE_EQ(ease_in_out(1.0), 1.0);
}

TEST(MoveSmooth, KeepsToTheScheduleAndEndsOnTheTarget) {
  FakeClock clock;
  RecordingPointer m(&clock);
  m.x = 100;
  m.y = 100;
  move_smooth(m, {200.7, 100.2}, 0.6, clock, fixed(0.0));
  const MovePlan p = plan_move(100, 100, 200.7, 100.2, 0.6, 0);
  // One action for each step and one more for the closing set on the target; the indices below
  // rely on this count.
  ASSERT_EQ(m.actions.size(), static_cast<size_t>(p.steps) + 1);
  // Step k is set at t0 + duration * (k-1)/steps: the wait after each step lands on the schedule.
  for (int k = 1; k <= p.steps; ++k) EXPECT_NEAR(m.actions[k - 1].at - 1000.0, p.duration * (k - 1) / p.steps, 1e-9);
  // The wait after the last step ends the schedule, and the closing set adds no time to it.
  EXPECT_NEAR(clock.t - 1000.0, p.duration, 1e-9);
  // The last curve point is rounded, then the final set takes the whole parts.
  EXPECT_EQ(m.actions[p.steps - 1].x, 201);
  EXPECT_EQ(m.actions.back().x, 200);
  EXPECT_EQ(m.actions.back().y, 100);
  // Monotonic travel along x with ease-in-out: small first steps, larger middle ones.
  EXPECT_LT(m.actions[1].x - m.actions[0].x, m.actions[p.steps / 2].x - m.actions[p.steps / 2 - 1].x);
}

TEST(MoveSmooth, StepsBehindScheduleAreNotWaitedFor) {
  struct SlowClock final : Clock {
    double t = 0;
    int sleeps = 0;
    // Steps are planned about 8 ms apart, so a single reading of this clock already puts the
    // travel behind.
    double now() override { return t += 0.05; }  // every reading costs 50 ms
    void sleep(double s) override {
      ++sleeps;
      t += s;
    }
  } clock;
  RecordingPointer m;
  move_smooth(m, {500, 0}, 0.6, clock, fixed(0.0));
  // The counter rises on any call, so even a sleep of zero length would fail here.
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(m.actions.back().x, 500);
}

TEST(MoveSmooth, ShortWaysAndUnreadablePointersJump) {
  FakeClock clock;
  RecordingPointer m(&clock);
  m.x = 10;
  m.y = 10;
  move_smooth(m, {12.0, 12.0}, 0.6, clock, fixed(0.1));
  ASSERT_EQ(m.actions.size(), 1u);
  EXPECT_EQ(m.actions[0].x, 12);
  m.actions.clear();
  // With no position to start from there is no path to plan, so one set goes straight to the
  // target, fractions dropped.
  m.readable = false;
  move_smooth(m, {700.9, 300.2}, 0.6, clock, fixed(0.1));
  ASSERT_EQ(m.actions.size(), 1u);
  EXPECT_EQ(m.actions[0].x, 700);
  EXPECT_EQ(m.actions[0].y, 300);
}

TEST(ClickPoint, CentreHalvedTowardNegativeInfinityPlusOffset) {
  // (100 + 301) / 2 = 200.5 goes down to 200, and the offset, which applies to x only, makes it
  // 175.
  EXPECT_EQ(click_point({100, 200, 301, 221}, -25), std::make_pair(175LL, 210LL));
  // -401 / 2 must give -201; plain integer division would stop at -200.
  EXPECT_EQ(click_point({-300, -101, -101, -300}, 0), std::make_pair(-201LL, -201LL));
  EXPECT_EQ(click_point({0, 0, 3, 3}, 4), std::make_pair(5LL, 1LL));
}

TEST(ClickLoop, PausesMovesAndClicks) {
  struct Case {
    double delay;
    bool smooth;
    // The first click waits the whole delay, later ones at most 0.4 s: 1.5 is cut to 0.4, while
    // 0.2 stays.
    std::vector<double> pauses;  // sleeps before each click's travel
  } cases[] = {{1.5, true, {1.5, 0.4}}, {0.2, true, {0.2, 0.2}}, {1.5, false, {1.5, 0.4}}};
  for (const auto& c : cases) {
    FakeClock clock;
    RecordingPointer m(&clock);
    Config cfg(json{{"click_delay", c.delay}, {"mouse_smooth", c.smooth}, {"click_offset_x", -25}, {"mouse_speed", 0.3}});
    click_boxes(cfg, {{100, 200, 301, 221}, {100, 300, 301, 321}}, m, clock, midpoint());
    EXPECT_DOUBLE_EQ(clock.sleeps.front(), c.pauses[0]);
    // The second pause is searched for, not indexed, because the sleeps of the first travel,
    // arrival and press come before it.
    EXPECT_NE(std::find(clock.sleeps.begin() + 1, clock.sleeps.end(), c.pauses[1]), clock.sleeps.end());
    // 0.12 s after arrival, then the press held for 0.05 .. 0.09 s.
    std::vector<std::pair<int, int>> clicks;
    for (size_t i = 0; i < m.actions.size(); ++i) {
      if (m.actions[i].what != "press") continue;
      ASSERT_LT(i + 1, m.actions.size());
      EXPECT_EQ(m.actions[i + 1].what, "release");
      EXPECT_NEAR(m.actions[i + 1].at - m.actions[i].at, 0.07, 1e-9);
      // The action before a press has to be the set that ended the travel, since the 0.12 s are
      // measured from it.
      EXPECT_NEAR(m.actions[i].at - m.actions[i - 1].at, 0.12, 1e-9);
      clicks.emplace_back(m.actions[i].x, m.actions[i].y);
    }
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{175, 210}, {175, 310}}));
    const size_t moves = std::count_if(m.actions.begin(), m.actions.end(), [](auto& a) { return a.what == "move"; });
    // A smooth travel takes at least 12 steps and the closing set, so two of them make 26 moves or
    // more; a jump takes one move a click.
    if (c.smooth) EXPECT_GT(moves, 24u);
    else EXPECT_EQ(moves, 2u);
  }
}

TEST(ClickLoop, APointerFailureEndsTheLoop) {
  FakeClock clock;
  RecordingPointer m(&clock);
  m.fail_moves = true;
  Config cfg(json{{"click_delay", 0.0}, {"mouse_smooth", false}});
  // The failure has to reach the caller rather than be swallowed: pressing after a failed move
  // would click wherever the pointer happened to be.
  EXPECT_THROW(click_boxes(cfg, {{0, 0, 10, 10}}, m, clock, midpoint()), std::runtime_error);
  EXPECT_TRUE(m.actions.empty());
}
