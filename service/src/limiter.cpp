/*
 * Counts failed attempts per address in a window that opens at the first failure; once the count
 * reaches the limit, the address is blocked until the window runs out.
 */
#include "limiter.h"

namespace orvik::svc {

bool AttemptLimiter::blocked(const std::string& addr, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = map_.find(addr);
  if (it == map_.end()) return false;
  if (now - it->second.first >= std::chrono::seconds(window_)) {
    map_.erase(it);
    return false;
  }
  return it->second.count >= limit_;
}

void AttemptLimiter::failed(const std::string& addr, Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune(now);
  auto [it, fresh] = map_.try_emplace(addr, Entry{now, 0});
  // Pruning runs at most once a minute, so an expired entry may still be here; it starts a new
  // window.
  if (!fresh && now - it->second.first >= std::chrono::seconds(window_)) it->second = Entry{now, 0};
  ++it->second.count;
}

void AttemptLimiter::prune(Clock::time_point now) {
  // Keeps the map from growing with addresses that tried once long ago.
  if (now - last_prune_ < std::chrono::seconds(60)) return;
  last_prune_ = now;
  for (auto it = map_.begin(); it != map_.end();)
    it = now - it->second.first >= std::chrono::seconds(window_) ? map_.erase(it) : std::next(it);
}

}  // namespace orvik::svc
