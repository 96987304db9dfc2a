#pragma once
// ui_queue: events from every thread to the interface thread. Unbounded, first-in-first-out,
// many producers, one consumer (the shell's poll tick); taking never blocks.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/config.h"

namespace orvik {

struct Event {
  std::string kind;
  json payload;  // nothing (null), a text, a record, or a pair as a two-element array
};

class UiQueue {
 public:
  void post(std::string kind, json payload = nullptr) {
    std::lock_guard lk(mu_);
    q_.push_back(Event{std::move(kind), std::move(payload)});
  }
  std::optional<Event> try_take() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    Event e = std::move(q_.front());
    q_.pop_front();
    return e;
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  mutable std::mutex mu_;
  std::deque<Event> q_;
};
using UiQueuePtr = std::shared_ptr<UiQueue>;

}  // namespace orvik
