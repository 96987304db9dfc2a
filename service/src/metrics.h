/*
 * Splits the tallies in two: charges, refunds and calls in flight are atomics bumped without a
 * lock, while the request map and the histogram fields, which must change together, sit behind a
 * mutex.
 */
#pragma once
// Counters for GET /metrics in the Prometheus text format.
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace orvik::svc {

class Metrics {
 public:
  void request(const std::string& route, int status);
  void upstream(double seconds, bool ok);
  void charge() { charges_.fetch_add(1, std::memory_order_relaxed); }
  void refund() { refunds_.fetch_add(1, std::memory_order_relaxed); }
  // Needs a matching -1 for each +1, or the gauge drifts for good.
  void in_flight(int delta) { in_flight_.fetch_add(delta, std::memory_order_relaxed); }
  std::string render() const;

  // Upper bounds in seconds; their number also sizes bucket_counts_.
  static constexpr std::array<double, 12> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, int>, long long> requests_;
  std::array<long long, kBuckets.size()> bucket_counts_{};
  long long upstream_count_ = 0;
  long long upstream_failures_ = 0;
  double upstream_sum_ = 0;
  std::atomic<long long> charges_{0};
  std::atomic<long long> refunds_{0};
  std::atomic<long long> in_flight_{0};
};

}  // namespace orvik::svc
