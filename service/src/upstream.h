#pragma once
// Calls to the upstream model server without a thread per call.
//
// A plain-HTTP model server (on this host or the local network, the usual case) is spoken to by
// Beast's HTTP client on the network threads themselves, over keep-alive connections kept in a
// pool: a call costs no hand-over to another thread and, once the pool is warm, no connection
// set-up. An HTTPS model server goes through libcurl's multi interface on a thread of its own
// (CurlUpstream), which brings TLS.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace boost::asio {
class io_context;
}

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
  std::string error;  // the transport's text when failure != None
  double seconds = 0;
};

using UpstreamDone = std::function<void(UpstreamResult)>;

// libcurl on one thread, woken by epoll for exactly the sockets that are ready
// (curl_multi_socket_action); hands each result to its callback on that thread.
class CurlUpstream {
 public:
  CurlUpstream();
  ~CurlUpstream();  // stops the thread; transfers still running end with a Connection failure
  CurlUpstream(const CurlUpstream&) = delete;
  CurlUpstream& operator=(const CurlUpstream&) = delete;

  // Ends the thread (idempotent); calls still running end with a Connection failure.
  void shutdown();

  void start(UpstreamRequest req, UpstreamDone done);

  struct Transfer;  // one call in flight (defined in upstream_curl.cpp)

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

class Upstream {
 public:
  Upstream();
  ~Upstream();
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // The io_context whose threads run plain-HTTP calls; before the first start().
  void use(boost::asio::io_context& ioc);

  // Once the io_context has stopped running: closes the pooled connections and ends the libcurl
  // thread (idempotent). Plain-HTTP calls still in flight are dropped with the io_context.
  void shutdown();

  // Calls the model server; `done` runs once, on `ex` (the caller's strand).
  void start(boost::asio::any_io_executor ex, UpstreamRequest req, UpstreamDone done);

  struct Pool;  // idle keep-alive connections (upstream.cpp)

 private:
  std::shared_ptr<Pool> pool_;
  std::mutex curl_mu_;
  std::unique_ptr<CurlUpstream> curl_;  // made at the first HTTPS call
};

}  // namespace orvik::svc
