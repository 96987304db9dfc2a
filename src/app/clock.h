#pragma once
// Time for code that waits: the pointer schedule, the click pauses and the model's retry
// back-off. Tests supply a fake clock, so that waiting costs them nothing.
namespace orvik {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;  // seconds, monotonic
  virtual void sleep(double seconds) = 0;
};

// The real monotonic clock; sleeping for no time or less returns at once.
Clock& steady_clock();

}  // namespace orvik
