#pragma once
// Failed key checks per client address: after `limit` failures within `window` seconds the address
// gets 429 until the window of its first failure has passed. Kept in memory by each instance.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvik::svc {

class AttemptLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  AttemptLimiter(int limit, int window_seconds) : limit_(limit), window_(window_seconds) {}

  bool blocked(const std::string& addr, Clock::time_point now = Clock::now());
  void failed(const std::string& addr, Clock::time_point now = Clock::now());
  int window_seconds() const { return window_; }

 private:
  struct Entry {
    Clock::time_point first;
    int count = 0;
  };
  void prune(Clock::time_point now);

  int limit_;
  int window_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
  Clock::time_point last_prune_{};
};

}  // namespace orvik::svc
