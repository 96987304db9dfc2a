#pragma once
// Clocks for tests: one that only advances when slept on (or when told to) and records the
// sleeps, and one that never waits and may be shared between threads.
#include <vector>

#include "app/clock.h"

namespace orvik::test {

class FakeClock final : public Clock {
 public:
  double now() override { return t; }
  void sleep(double s) override {
    sleeps.push_back(s);
    if (s > 0) t += s;
  }
  double t = 1000.0;
  std::vector<double> sleeps;
};

class NoWaitClock final : public Clock {
 public:
  double now() override { return 0; }
  void sleep(double) override {}
};

}  // namespace orvik::test
