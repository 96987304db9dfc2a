#pragma once
// ui_queue: events from every thread to the interface thread. Unbounded, first-in-first-out,
// many producers, one consumer (the shell's poll tick); taking never blocks.
#include <any>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/config.h"

namespace orvik {

struct Event {
  Event() = default;
  Event(std::string kind_, json payload_ = nullptr, std::any data_ = {})
      : kind(std::move(kind_)), payload(std::move(payload_)), data(std::move(data_)) {}

  std::string kind;
  json payload;   // nothing (null), a text, a record, or a pair as a two-element array
  std::any data;  // the struct of an event that carries one (the solver's answer and marks)

  // The struct this event carries, or null when it carries another (or none).
  template <class T>
  const T* as() const {
    return std::any_cast<T>(&data);
  }
};

class UiQueue {
 public:
  void post(std::string kind, json payload = nullptr) {
    std::lock_guard lk(mu_);
    q_.push_back(Event{std::move(kind), std::move(payload)});
  }
  template <class T>
  void post_data(std::string kind, T data) {
    std::lock_guard lk(mu_);
    q_.push_back(Event{std::move(kind), nullptr, std::any(std::move(data))});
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
