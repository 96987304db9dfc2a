#pragma once
// The solver: one solve at a time on a worker thread, from capture to the posted answer.
#include <atomic>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "app/config.h"
#include "app/ui_queue.h"

namespace orvik {

using Rect = std::array<double, 4>;  // left, top, right, bottom in desktop coordinates
using RectList = std::vector<Rect>;

class Solver {
 public:
  Solver(ConfigPtr cfg, UiQueuePtr q);
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // Starts a solve unless one is running (then posts "⏳ Уже решаю…"). Interface thread.
  void run();
  // Retracts the last learned answer. Interface thread.
  void mark_wrong();
  // Posts (status, text).
  void status(const std::string& text) const;

  // The program's own window rectangles, replaced whole by the interface thread on every tick.
  void set_exclude(RectList rects);
  std::shared_ptr<const RectList> exclude() const;

  bool busy() const { return busy_.load(); }

 private:
  void _solve();

  ConfigPtr cfg_;
  UiQueuePtr q_;
  std::atomic<bool> busy_{false};
  mutable std::mutex exclude_mu_;
  std::shared_ptr<const RectList> exclude_ = std::make_shared<RectList>();
};

}  // namespace orvik
