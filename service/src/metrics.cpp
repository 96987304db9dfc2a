/*
 * Tallies answered requests and model calls, then prints the totals as Prometheus text. Both
 * recorders and the renderer take the same mutex, so the histogram's buckets, sum and count agree
 * within one scrape. The charge, refund and in-flight atomics stand outside that lock and may
 * already include later events.
 */
#include "metrics.h"

#include <cstdio>

namespace orvik::svc {

void Metrics::request(const std::string& route, int status) {
  std::lock_guard lock(mu_);
  ++requests_[{route, status}];
}

void Metrics::upstream(double seconds, bool ok) {
  std::lock_guard lock(mu_);
  ++upstream_count_;
  if (!ok) ++upstream_failures_;
  upstream_sum_ += seconds;
  // Buckets are cumulative, as the format wants: 0.3 s raises the counters from 0.5 up to 30 and
  // skips those up to 0.25. A 40 s call fits none and shows only in +Inf, which render() takes
  // from upstream_count_.
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (seconds <= kBuckets[i]) ++bucket_counts_[i];
}

std::string Metrics::render() const {
  std::string out;
  char buf[1024];
  std::lock_guard lock(mu_);
  out += "# HELP orvik_requests_total Requests answered, by route and status.\n# TYPE orvik_requests_total counter\n";
  for (const auto& [k, n] : requests_) {
    // Routes go in unescaped, so a label must hold no quote, backslash or line break.
    std::snprintf(buf, sizeof buf, "orvik_requests_total{route=\"%s\",status=\"%d\"} %lld\n", k.first.c_str(), k.second, n);
    out += buf;
  }
  out += "# HELP orvik_upstream_seconds Time the model server took per call.\n# TYPE orvik_upstream_seconds histogram\n";
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    std::snprintf(buf, sizeof buf, "orvik_upstream_seconds_bucket{le=\"%g\"} %lld\n", kBuckets[i], bucket_counts_[i]);
    out += buf;
  }
  std::snprintf(buf, sizeof buf,
                "orvik_upstream_seconds_bucket{le=\"+Inf\"} %lld\norvik_upstream_seconds_sum %.6f\norvik_upstream_seconds_count %lld\n",
                upstream_count_, upstream_sum_, upstream_count_);
  out += buf;
  std::snprintf(buf, sizeof buf,
                "# HELP orvik_upstream_failures_total Model calls that ended without a usable answer.\n"
                "# TYPE orvik_upstream_failures_total counter\norvik_upstream_failures_total %lld\n"
                "# HELP orvik_charges_total Requests charged (answers delivered).\n"
                "# TYPE orvik_charges_total counter\norvik_charges_total %lld\n"
                "# HELP orvik_refunds_total Reserved requests given back (no answer delivered).\n"
                "# TYPE orvik_refunds_total counter\norvik_refunds_total %lld\n"
                "# HELP orvik_in_flight Model requests being answered now.\n"
                "# TYPE orvik_in_flight gauge\norvik_in_flight %lld\n",
                upstream_failures_, charges_.load(), refunds_.load(), in_flight_.load());
  out += buf;
  return out;
}

}  // namespace orvik::svc
