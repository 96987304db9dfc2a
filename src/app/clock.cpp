#include "app/clock.h"

#include <chrono>
#include <thread>

namespace orvik {

namespace {
class SteadyClock final : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};
}  // namespace

Clock& steady_clock() {
  // Never destroyed: detached workers (the warm-up's retry pause) may still sleep on it while
  // the process runs its exit handlers.
  static SteadyClock* const clock = new SteadyClock;
  return *clock;
}

}  // namespace orvik
