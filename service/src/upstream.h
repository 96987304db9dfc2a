#pragma once
// Calls to the upstream model server without a thread per call: one thread drives every transfer
// through libcurl's multi interface, woken by epoll for exactly the sockets that are ready
// (curl_multi_socket_action), and hands each result to its callback (on that thread; the callback
// posts it on to the session's own executor).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvik::svc {

struct UpstreamRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POSTed as given
  double connect_timeout = 10;
  double timeout = 120;              // the whole exchange
  size_t max_body = size_t{16} << 20;
};

enum class UpstreamFailure { None, Timeout, Connection, TooLarge };

struct UpstreamResult {
  UpstreamFailure failure = UpstreamFailure::None;
  long status = 0;
  std::string body;
  std::string error;  // libcurl's text when failure != None
  double seconds = 0;
};

class Upstream {
 public:
  Upstream();
  ~Upstream();  // stops the thread; transfers still running end with a Connection failure
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // Ends the thread (idempotent); calls still running end with a Connection failure.
  void shutdown();

  void start(UpstreamRequest req, std::function<void(UpstreamResult)> done);

  struct Transfer;  // one call in flight (defined in upstream.cpp)

 private:
  void run();
  void wake();

  void* multi_ = nullptr;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd: new transfers or the stop
  std::mutex mu_;
  std::deque<std::unique_ptr<Transfer>> pending_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvik::svc
