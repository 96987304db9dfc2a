#pragma once
// Pointer automation: eased, curved pointer travel and human-like clicks.
//
// Everything here talks to a PointerControl (platform/desktop.h), so the schedule and the click
// loop are tested against a recording double.
#include <array>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/clock.h"
#include "app/config.h"
#include "platform/desktop.h"
#include "screen/screen_line.h"

namespace orvik {

// Uniform random reals; tests supply fixed sequences.
using Uniform = std::function<double(double lo, double hi)>;
Uniform default_uniform();

inline constexpr int LEFT_BUTTON = 1;

// The shape of one movement, computed before it starts.
struct MovePlan {
  bool jump = false;     // closer than 3 units: set the pointer at once
  double duration = 0;   // seconds, 0.08 .. 3.0
  int steps = 0;         // at least 12, about 120 per second
  double cx = 0, cy = 0; // control point of the quadratic Bézier curve
};
MovePlan plan_move(double sx, double sy, double tx, double ty, double duration, double bend_fraction);

// Cubic ease-in-out.
double ease_in_out(double t);

void move_smooth(PointerControl& m, std::pair<double, double> target, double duration = 0.6,
                 Clock& clock = steady_clock(), const Uniform& uniform = default_uniform());

void human_click(PointerControl& m, int button, Clock& clock = steady_clock(),
                 const Uniform& uniform = default_uniform());

// Activating the window under a point before clicking is needed on macOS only.
bool mac_activate_at(int x, int y);

// Click point of an answer box: centres halved toward negative infinity, plus the offset.
std::pair<long long, long long> click_point(const DesktopBox& box, long long offset_x);

// Clicks each box in order with the pauses, movement and log lines of click mode.
void click_boxes(const Config& cfg, const std::vector<DesktopBox>& boxes, PointerControl& m,
                 Clock& clock = steady_clock(), const Uniform& uniform = default_uniform());

}  // namespace orvik
