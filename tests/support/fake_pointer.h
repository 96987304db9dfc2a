#pragma once
// A pointer that records what it was asked to do, for testing pointer schedules (with the fake
// clock) without waiting.
#include <optional>
#include <string>
#include <vector>

#include "solve/pointer.h"
#include "support/fake_clock.h"

namespace orvik::test {

class RecordingPointer final : public PointerControl {
 public:
  struct Action {
    std::string what;  // "move", "press", "release"
    int x = 0, y = 0;
    double at = 0;     // clock time of the action
  };
  explicit RecordingPointer(Clock* clock = nullptr) : clock_(clock) {}
  std::optional<std::pair<int, int>> position() override {
    if (!readable) return std::nullopt;
    return std::make_pair(x, y);
  }
  void set_position(int nx, int ny) override {
    if (fail_moves) throw std::runtime_error("pointer gone");
    x = nx;
    y = ny;
    actions.push_back({"move", nx, ny, clock_ ? clock_->now() : 0});
  }
  void press(int) override { actions.push_back({"press", x, y, clock_ ? clock_->now() : 0}); }
  void release(int) override { actions.push_back({"release", x, y, clock_ ? clock_->now() : 0}); }

  int x = 0, y = 0;
  bool readable = true;
  bool fail_moves = false;
  std::vector<Action> actions;

 private:
  Clock* clock_;
};

}  // namespace orvik::test
