// The plain-HTTP side of the upstream client: Beast on the network threads, with a pool of
// keep-alive connections. Every step of a call runs on the caller's executor (the session's
// strand), so the socket, its timer and the caller's own state are touched by one thread at a time
// and the result needs no hand-over.
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include "upstream.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <unordered_map>

namespace orvik::svc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Idle connections kept per model server; a burst of calls leaves this many ready for the next.
constexpr size_t kMaxIdle = 4096;

struct Conn {
  explicit Conn(asio::io_context& ioc) : socket(ioc.get_executor()) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
};

// Whether an idle connection is still usable: the server has not closed it nor sent anything
// unasked. One non-blocking peek, no waiting.
bool still_open(tcp::socket& s) {
  char c;
  const ssize_t n = ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

struct Where {
  std::string host;  // without brackets
  std::string port;
  std::string target;
  std::string host_header;
  std::string key;  // host:port, the pool's key
};

// "http://host[:port][/path]"; nullopt for anything else.
std::optional<Where> parse_http_url(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  const size_t start = scheme.size();
  const size_t slash = url.find('/', start);
  const std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  Where w;
  w.target = slash == std::string::npos ? "/" : url.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  size_t colon;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    w.host = authority.substr(1, close - 1);
    colon = authority.find(':', close);
  } else {
    colon = authority.rfind(':');
    w.host = authority.substr(0, colon);
  }
  w.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  if (w.host.empty() || w.port.empty() || w.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  w.host_header = authority;
  w.key = w.host + ":" + w.port;
  return w;
}

}  // namespace

struct Upstream::Pool {
  asio::io_context* ioc = nullptr;
  std::mutex mu;
  bool closed = false;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Conn>>> idle;

  std::unique_ptr<Conn> take(const std::string& key) {
    while (true) {
      std::unique_ptr<Conn> c;
      {
        std::lock_guard lock(mu);
        auto it = idle.find(key);
        if (it == idle.end() || it->second.empty()) return nullptr;
        c = std::move(it->second.back());  // the most recently used: the likeliest to be alive
        it->second.pop_back();
      }
      if (still_open(c->socket)) return c;
    }
  }

  void give(const std::string& key, std::unique_ptr<Conn> c) {
    std::lock_guard lock(mu);
    if (closed) return;
    auto& v = idle[key];
    if (v.size() < kMaxIdle) v.push_back(std::move(c));
  }
};

namespace {

class Call : public std::enable_shared_from_this<Call> {
 public:
  Call(std::shared_ptr<Upstream::Pool> pool, asio::any_io_executor ex, UpstreamRequest req, Where where, UpstreamDone done)
      : pool_(std::move(pool)), ex_(std::move(ex)), timer_(ex_), req_(std::move(req)), where_(std::move(where)), done_(std::move(done)) {
    started_ = Clock::now();
    deadline_ = started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(req_.timeout));
    msg_ = {http::verb::post, where_.target, 11};
    msg_.set(http::field::host, where_.host_header);
    msg_.set(http::field::user_agent, "orvik-service");
    for (const auto& h : req_.headers) {
      const size_t colon = h.find(':');
      if (colon == std::string::npos) continue;
      const size_t v = h.find_first_not_of(' ', colon + 1);
      msg_.set(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
    }
    msg_.keep_alive(true);
    msg_.body() = std::move(req_.body);
    msg_.prepare_payload();
  }

  void begin() {
    conn_ = pool_->take(where_.key);
    reused_ = conn_ != nullptr;
    if (reused_) return send();
    connect();
  }

 private:
  template <class F>
  auto on_ex(F f) {
    return asio::bind_executor(ex_, [self = shared_from_this(), f = std::move(f)](auto&&... args) mutable {
      ++self->armed_;
      self->timer_.cancel();
      f(std::forward<decltype(args)>(args)...);
    });
  }

  // The time limit of the next step. A limit that fired just as its step ended (its handler
  // already queued) is recognised by its number and ignored.
  void arm(Clock::time_point until) {
    timed_out_ = false;
    const unsigned n = ++armed_;
    timer_.expires_at(until);
    timer_.async_wait(asio::bind_executor(ex_, [self = shared_from_this(), n](beast::error_code ec) {
      if (ec || n != self->armed_ || self->settled_) return;  // the step ended in time
      self->timed_out_ = true;
      beast::error_code ignored;
      if (self->conn_) self->conn_->socket.cancel(ignored);
      if (self->resolver_) self->resolver_->cancel();
    }));
  }

  void connect() {
    conn_ = std::make_unique<Conn>(*pool_->ioc);
    const auto connect_by = std::min(deadline_, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                                   std::chrono::duration<double>(req_.connect_timeout)));
    arm(connect_by);
    beast::error_code ec;
    const auto addr = asio::ip::make_address(where_.host, ec);
    if (!ec) {
      const tcp::endpoint ep(addr, static_cast<unsigned short>(std::stoi(where_.port)));
      conn_->socket.async_connect(ep, on_ex([this](beast::error_code e) { connected(e); }));
      return;
    }
    resolver_.emplace(ex_);
    resolver_->async_resolve(where_.host, where_.port,
                             on_ex([this, connect_by](beast::error_code e, const tcp::resolver::results_type& r) {
                               if (e) return fail(e);
                               arm(connect_by);
                               asio::async_connect(conn_->socket, r,
                                                   on_ex([this](beast::error_code e2, const tcp::endpoint&) { connected(e2); }));
                             }));
  }

  void connected(beast::error_code ec) {
    if (ec) return fail(ec);
    beast::error_code ignored;
    conn_->socket.set_option(tcp::no_delay(true), ignored);
    send();
  }

  void send() {
    parser_.emplace();
    parser_->body_limit(req_.max_body);
    parser_->header_limit(64 * 1024);
    arm(deadline_);
    http::async_write(conn_->socket, msg_, on_ex([this](beast::error_code ec, size_t) {
      if (ec) return stale_or_fail(ec);
      arm(deadline_);
      // The head first: an answer that says it is longer than the cap is refused before its body
      // is read; an answer sent in chunks (no length in its head) is checked once read.
      http::async_read_header(conn_->socket, conn_->buffer, *parser_, on_ex([this](beast::error_code e, size_t) {
        if (e) return stale_or_fail(e);
        if (const auto n = parser_->content_length(); n && *n > req_.max_body) return fail(http::error::body_limit);
        arm(deadline_);
        http::async_read(conn_->socket, conn_->buffer, *parser_, on_ex([this](beast::error_code e2, size_t) {
          if (e2) return fail(e2);
          if (parser_->get().body().size() > req_.max_body) return fail(http::error::body_limit);
          finish();
        }));
      }));
    }));
  }

  // A pooled connection that the server closed meanwhile fails before any answer arrives: the
  // call goes once more on a new connection. Any other failure is the call's.
  void stale_or_fail(beast::error_code ec) {
    if (reused_ && !timed_out_ && !parser_->got_some()) {
      reused_ = false;
      beast::error_code ignored;
      conn_->socket.close(ignored);
      return connect();
    }
    fail(ec);
  }

  void fail(beast::error_code ec) {
    UpstreamResult r;
    r.seconds = elapsed();
    if (timed_out_) {
      r.failure = UpstreamFailure::Timeout;
      r.error = "нет ответа за отведённое время";
    } else if (ec == http::error::body_limit) {
      r.failure = UpstreamFailure::TooLarge;
      r.error = "ответ больше " + std::to_string(req_.max_body) + " байт";
    } else {
      r.failure = UpstreamFailure::Connection;
      r.error = ec.message();
    }
    conn_.reset();
    settled_ = true;
    done_(std::move(r));
  }

  void finish() {
    UpstreamResult r;
    r.seconds = elapsed();
    auto& res = parser_->get();
    r.status = static_cast<long>(res.result_int());
    const bool keep = res.keep_alive() && parser_->is_done() && conn_->buffer.size() == 0;
    r.body = std::move(res.body());
    if (keep) pool_->give(where_.key, std::move(conn_));
    conn_.reset();
    settled_ = true;
    done_(std::move(r));
  }

  double elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  std::shared_ptr<Upstream::Pool> pool_;
  asio::any_io_executor ex_;
  asio::steady_timer timer_;
  UpstreamRequest req_;
  Where where_;
  UpstreamDone done_;
  http::request<http::string_body> msg_;
  std::optional<http::response_parser<http::string_body>> parser_;
  std::unique_ptr<Conn> conn_;
  std::optional<tcp::resolver> resolver_;
  bool reused_ = false;
  bool timed_out_ = false;
  bool settled_ = false;
  unsigned armed_ = 0;
  Clock::time_point started_, deadline_;
};

}  // namespace

Upstream::Upstream() : pool_(std::make_shared<Pool>()) {}

Upstream::~Upstream() { shutdown(); }

void Upstream::use(asio::io_context& ioc) { pool_->ioc = &ioc; }

void Upstream::shutdown() {
  {
    std::lock_guard lock(pool_->mu);
    pool_->closed = true;
    pool_->idle.clear();
  }
  std::unique_ptr<CurlUpstream> curl;
  {
    std::lock_guard lock(curl_mu_);
    curl = std::move(curl_);
  }
  if (curl) curl->shutdown();
}

void Upstream::start(asio::any_io_executor ex, UpstreamRequest req, UpstreamDone done) {
  if (auto where = parse_http_url(req.url); where && pool_->ioc) {
    std::make_shared<Call>(pool_, std::move(ex), std::move(req), std::move(*where), std::move(done))->begin();
    return;
  }
  CurlUpstream* curl;
  {
    std::lock_guard lock(curl_mu_);
    if (!curl_) curl_ = std::make_unique<CurlUpstream>();
    curl = curl_.get();
  }
  curl->start(std::move(req), [ex = std::move(ex), done = std::move(done)](UpstreamResult r) mutable {
    asio::post(ex, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  });
}

}  // namespace orvik::svc
