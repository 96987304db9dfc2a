/*
 * Moves the pointer along a curved, eased path and clicks answer boxes one after another. For each
 * box click_boxes pauses, takes the click point, travels or jumps there, and presses and releases
 * the button. Smooth travel gets its duration, step count and curve from plan_move, then follows
 * them against the clock. Time and randomness come in through Clock and Uniform, so fixed inputs
 * give a repeatable movement.
 */
#include "solve/pointer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/log.h"
#include "app/paths.h"

namespace orvik {

namespace {
// Plain division would cut toward zero: -3 / 2 is -1, while this gives -((3 + 1) / 2) = -2.
// Desktop coordinates can be negative, and halving in one direction avoids a jump in rounding at
// the origin.
long long floor_div2(long long v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
}  // namespace

// The generator and its mutex are shared by copies of the returned function, so the copies draw
// from one sequence and may be called from several threads.
Uniform default_uniform() {
  auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
  auto mu = std::make_shared<std::mutex>();
  return [gen, mu](double lo, double hi) {
    std::lock_guard lk(*mu);
    return std::uniform_real_distribution<double>(lo, hi)(*gen);
  };
}

double ease_in_out(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }

MovePlan plan_move(double sx, double sy, double tx, double ty, double duration, double bend_fraction) {
  MovePlan p;
  const double dx = tx - sx, dy = ty - sy;
  const double dist = std::sqrt(dx * dx + dy * dy);
  if (dist < 3) {
    p.jump = true;
    return p;
  }
  // Longer trips take longer, but not in proportion: 400 units at duration 0.6 give 0.6 × 0.8 =
  // 0.48 s and 57 steps. The factor stops growing at 1.2, reached at 1200 units.
  p.duration = std::clamp(duration * (0.6 + 0.4 * std::min(dist / 800, 1.5)), 0.08, 3.0);
  const double bend = bend_fraction * dist;
  // The control point is the middle of the straight line pushed sideways by bend; the sign of bend
  // picks the side. Division by dist needs the early return above.
  p.cx = sx + 0.5 * dx - (dy / dist) * bend;
  p.cy = sy + 0.5 * dy + (dx / dist) * bend;
  p.steps = std::max(12, static_cast<int>(p.duration * 120));
  return p;
}

void move_smooth(PointerControl& m, std::pair<double, double> target, double duration, Clock& clock,
                 const Uniform& uniform) {
  const auto [tx, ty] = target;
  const auto start = m.position();
  if (!start) {
    m.set_position(static_cast<int>(tx), static_cast<int>(ty));
    return;
  }
  const double sx = start->first, sy = start->second;
  const double dist = std::hypot(tx - sx, ty - sy);
  // A short hop returns before a random bend is drawn, so it uses up nothing from uniform.
  if (dist < 3) {
    m.set_position(static_cast<int>(tx), static_cast<int>(ty));
    return;
  }
  const MovePlan p = plan_move(sx, sy, tx, ty, duration, uniform(-0.18, 0.18));
  const double t0 = clock.now();
  for (int k = 1; k <= p.steps; ++k) {
    const double t = static_cast<double>(k) / p.steps;
    const double e = ease_in_out(t);
    const double x = (1 - e) * (1 - e) * sx + 2 * (1 - e) * e * p.cx + e * e * tx;
    const double y = (1 - e) * (1 - e) * sy + 2 * (1 - e) * e * p.cy + e * e * ty;
    // nearbyint rounds an exact half to the even neighbour in the default rounding mode.
    m.set_position(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)));
    // Each deadline is counted from t0, so a slow set_position shortens the next wait instead of
    // making the whole movement longer.
    const double wait = t0 + p.duration * t - clock.now();
    if (wait > 0) clock.sleep(wait);
  }
  m.set_position(static_cast<int>(std::trunc(tx)), static_cast<int>(std::trunc(ty)));
}

void human_click(PointerControl& m, int button, Clock& clock, const Uniform& uniform) {
  m.press(button);
  clock.sleep(uniform(0.05, 0.09));
  m.release(button);
}

bool mac_activate_at(int, int) {
  if constexpr (!IS_MAC) return false;
  return false;
}

std::pair<long long, long long> click_point(const DesktopBox& box, long long offset_x) {
  // The cast comes before the sum, so adding two large int coordinates cannot overflow.
  return {floor_div2(static_cast<long long>(box[0]) + box[2]) + offset_x, floor_div2(static_cast<long long>(box[1]) + box[3])};
}

void click_boxes(const Config& cfg, const std::vector<DesktopBox>& boxes, PointerControl& m,
                 Clock& clock, const Uniform& uniform) {
  const double delay = cfg.real("click_delay", 1.5);
  const long long offset = cfg.integer("click_offset_x", 0);
  const bool smooth = cfg.flag("mouse_smooth", true);
  const double speed = cfg.real("mouse_speed", 0.6);
  const size_t n = boxes.size();
  for (size_t i = 0; i < n; ++i) {
    // The full delay applies to the first box only; with 1.5 configured the later boxes wait 0.4
    // each.
    clock.sleep(i == 0 ? delay : std::min(delay, 0.4));
    const auto [x, y] = click_point(boxes[i], offset);
    if (smooth) move_smooth(m, {static_cast<double>(x), static_cast<double>(y)}, speed, clock, uniform);
    else m.set_position(static_cast<int>(x), static_cast<int>(y));
    if (mac_activate_at(static_cast<int>(x), static_cast<int>(y))) clock.sleep(0.3);
    clock.sleep(0.12);
    // A modifier key still held down would turn the click into a different one, so the first click
    // waits for release.
    if (i == 0) m.wait_modifiers_released(1.0);
    human_click(m, LEFT_BUTTON, clock, uniform);
    log("клик " + std::to_string(i + 1) + "/" + std::to_string(n) + ": (" + std::to_string(x) + ", " +
        std::to_string(y) + ")");
  }
}

}  // namespace orvik
