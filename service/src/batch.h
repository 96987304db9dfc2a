#pragma once
// Group commit: items queued from any thread are handed, as many as have gathered (up to a limit),
// to one flush call on the batcher's own thread. Under load one transaction then carries many
// requests, and a caller never waits behind another kind of work: each batcher has its thread
// (and, on PostgreSQL, its connection) to itself.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvik::svc {

template <class Item>
class Batcher {
 public:
  using Flush = std::function<void(std::vector<Item>&)>;

  Batcher(size_t max_group, Flush flush) : max_(max_group), flush_(std::move(flush)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Batcher() { stop(); }
  Batcher(const Batcher&) = delete;
  Batcher& operator=(const Batcher&) = delete;

  void push(Item item) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(item));
    }
    cv_.notify_one();
  }

  // Flushes what is queued, then ends the thread (idempotent).
  void stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::vector<Item> group;
    while (true) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        while (!queue_.empty() && group.size() < max_) {
          group.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      flush_(group);
      group.clear();
    }
  }

  const size_t max_;
  Flush flush_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvik::svc
