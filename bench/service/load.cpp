// A small load client for orvik-service: a fixed number of keep-alive connections send a fixed
// number of requests in all, each with a key taken in turn from a list, and report statuses,
// throughput and latency percentiles as JSON. With --per-key it also writes, per key, how many
// answers came back 200, so that balances can be checked to the unit afterwards.
//
//   orvik-service-load --target 127.0.0.1:PORT[,127.0.0.1:PORT2] --path /api/solver/v1/chat/completions
//                      --keys FILE --connections N --requests N [--per-key OUT]
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Target {
  std::string host;
  tcp::endpoint endpoint;  // resolved once, before the clock starts
};

struct Shared {
  std::vector<Target> targets;
  std::string path;
  std::string body;
  std::vector<std::string> keys;
  long long total = 0;
  long long issued = 0;
  std::vector<double> latencies;
  // The requests of the first round (numbers below the connection count) go out on connections
  // just made: to the service and from it to the model. Their latencies are also kept apart.
  long long first_round = 0;
  std::vector<double> first_latencies, later_latencies;
  std::map<int, long long> statuses;  // 0 = no answer (connection failed)
  std::map<std::string, long long> ok_per_key;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(asio::io_context& ioc, Shared& sh, size_t index) : ioc_(ioc), sh_(sh), stream_(ioc), target_(index % sh.targets.size()) {}
  void start() { connect(); }

 private:
  void connect() {
    stream_.async_connect(sh_.targets[target_].endpoint, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->failed();
      self->next();
    });
  }

  void next() {
    if (sh_.issued >= sh_.total) return;
    n_ = sh_.issued++;
    key_ = sh_.keys[static_cast<size_t>(n_) % sh_.keys.size()];
    req_ = {http::verb::post, sh_.path, 11};
    req_.set(http::field::host, sh_.targets[target_].host);
    req_.set(http::field::authorization, "Bearer " + key_);
    req_.set(http::field::content_type, "application/json");
    req_.keep_alive(true);
    req_.body() = sh_.body;
    req_.prepare_payload();
    started_ = Clock::now();
    http::async_write(stream_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->failed();
      self->res_ = {};
      http::async_read(self->stream_, self->buf_, self->res_, [self](beast::error_code ec2, size_t) {
        if (ec2) return self->failed();
        const int st = static_cast<int>(self->res_.result_int());
        self->sh_.latencies.push_back(std::chrono::duration<double>(Clock::now() - self->started_).count());
        (self->n_ < self->sh_.first_round ? self->sh_.first_latencies : self->sh_.later_latencies)
            .push_back(self->sh_.latencies.back());
        ++self->sh_.statuses[st];
        if (st == 200) ++self->sh_.ok_per_key[self->key_];
        if (!self->res_.keep_alive()) return self->reconnect();
        self->next();
      });
    });
  }

  // A request without an answer (the instance died): counted, then this connection moves to the
  // next target and goes on.
  void failed() {
    if (started_ != Clock::time_point{}) ++sh_.statuses[0];
    started_ = {};
    reconnect();
  }

  void reconnect() {
    beast::error_code ec;
    stream_.socket().close(ec);
    buf_.clear();
    target_ = (target_ + 1) % sh_.targets.size();
    if (sh_.issued >= sh_.total) return;
    auto self = shared_from_this();
    auto timer = std::make_shared<asio::steady_timer>(ioc_, std::chrono::milliseconds(50));
    timer->async_wait([self, timer](beast::error_code) { self->connect(); });
  }

  asio::io_context& ioc_;
  Shared& sh_;
  beast::tcp_stream stream_;
  size_t target_;
  beast::flat_buffer buf_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
  std::string key_;
  Clock::time_point started_{};
  long long n_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Shared sh;
  int connections = 100;
  std::string keys_file, per_key;
  std::vector<std::pair<std::string, std::string>> targets;
  sh.path = "/api/solver/v1/chat/completions";
  sh.body = R"({"model":"orvik","messages":[{"role":"user","content":"Вопрос 1. Что такое мотивация?"}],"max_tokens":50})";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--target") {
      std::stringstream ss(v);
      for (std::string t; std::getline(ss, t, ',');) targets.emplace_back(t.substr(0, t.rfind(':')), t.substr(t.rfind(':') + 1));
    } else if (k == "--path") sh.path = v;
    else if (k == "--body") sh.body = v;
    else if (k == "--keys") keys_file = v;
    else if (k == "--connections") connections = std::stoi(v);
    else if (k == "--requests") sh.total = std::stoll(v);
    else if (k == "--per-key") per_key = v;
    else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  std::ifstream kf(keys_file);
  for (std::string line; std::getline(kf, line);)
    if (!line.empty()) sh.keys.push_back(line);
  if (targets.empty() || sh.keys.empty() || sh.total <= 0) {
    std::cerr << "need --target, --keys and --requests\n";
    return 2;
  }
  asio::io_context ioc(1);
  tcp::resolver resolver(ioc);
  for (const auto& [host, port] : targets) sh.targets.push_back({host, *resolver.resolve(host, port).begin()});
  std::vector<std::shared_ptr<Conn>> conns;
  for (int i = 0; i < connections; ++i) conns.push_back(std::make_shared<Conn>(ioc, sh, static_cast<size_t>(i)));
  sh.first_round = connections;
  const auto t0 = Clock::now();
  for (auto& c : conns) c->start();
  conns.clear();
  ioc.run();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::sort(sh.latencies.begin(), sh.latencies.end());
  std::sort(sh.first_latencies.begin(), sh.first_latencies.end());
  std::sort(sh.later_latencies.begin(), sh.later_latencies.end());
  auto pct_of = [](const std::vector<double>& v, double p) {
    if (v.empty()) return 0.0;
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  };
  auto pct = [&](double p) { return pct_of(sh.latencies, p); };
  std::cout << "{\"requests\":" << sh.total << ",\"seconds\":" << wall << ",\"answered_per_second\":"
            << static_cast<double>(sh.latencies.size()) / wall << ",\"p50_ms\":" << pct(0.50) * 1000 << ",\"p99_ms\":" << pct(0.99) * 1000
            << ",\"max_ms\":" << (sh.latencies.empty() ? 0 : sh.latencies.back() * 1000)
            << ",\"first_round_p50_ms\":" << pct_of(sh.first_latencies, 0.50) * 1000
            << ",\"first_round_p99_ms\":" << pct_of(sh.first_latencies, 0.99) * 1000
            << ",\"later_p99_ms\":" << pct_of(sh.later_latencies, 0.99) * 1000 << ",\"statuses\":{";
  bool first = true;
  for (const auto& [st, n] : sh.statuses) {
    std::cout << (first ? "" : ",") << "\"" << st << "\":" << n;
    first = false;
  }
  std::cout << "}}\n";
  if (!per_key.empty()) {
    std::ofstream out(per_key);
    for (const auto& k : sh.keys) out << k << " " << sh.ok_per_key[k] << "\n";
  }
  return 0;
}
