#pragma once
// Whether the answer highlight may still be on screen, for the pause before a capture. The
// interface thread tells when its windows appear and when the last of them goes; the solve worker
// asks how long it must wait so that the capture shows the page rather than the old highlight.
// Any thread.
#include <algorithm>
#include <atomic>
#include <limits>

namespace orvik {

class HighlightPresence {
 public:
  // Highlight windows are on screen.
  void shown() { gone_at_.store(kOnScreen); }
  // The last of them was removed at `at` (seconds of the monotonic clock).
  void gone(double at) { gone_at_.store(at); }

  // Seconds to wait at `now` so that the screen has been free of highlight windows for `settle`
  // seconds: all of it while they are on screen, the rest of it just after they went, nothing
  // when none has been shown or they went long enough ago.
  double pause(double now, double settle) const {
    const double at = gone_at_.load();
    if (at == kOnScreen) return settle;
    return std::clamp(at + settle - now, 0.0, settle);
  }

 private:
  static constexpr double kOnScreen = std::numeric_limits<double>::infinity();
  std::atomic<double> gone_at_{-std::numeric_limits<double>::infinity()};  // never shown
};

}  // namespace orvik
