#include "app/utf8.h"
#include "server.h"

#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "convert.h"
#include "earning.h"
#include "keys.h"
#include "limiter.h"
#include "log.h"
#include "metrics.h"
#include "app/log.h"
#include "model/api_error.h"
#include "model/http.h"
#include "model/protocol.h"
#include "upstream.h"

namespace orvik::svc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPrefix = "/api/solver";

long long now_epoch() { return static_cast<long long>(std::time(nullptr)); }

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string error_body(const std::string& message) { return json_wire(json{{"error", {{"message", message}}}}); }

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "?";
  }
}

std::string seconds_text(double s) { return std::to_string(static_cast<long long>(s + 0.5)); }

class Session;

// Everything the sessions share.
struct Shared {
  Settings settings;
  Store& store;
  Metrics metrics;
  AttemptLimiter limiter;
  Upstream upstream;
  Earnings earnings;
  asio::thread_pool db_pool;
  std::string instance = random_hex(8);
  // Hold and answer ids: this instance's id and a running number. They only need to be unique
  // (the instance id is drawn anew on every start), so no random bytes are drawn per request.
  std::atomic<unsigned long long> ids{0};
  std::string next_id() {
    char n[17];
    std::snprintf(n, sizeof n, "%016llx", ids.fetch_add(1, std::memory_order_relaxed));
    return instance + n;
  }
  std::atomic<bool> draining{false};
  std::mutex sessions_mu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  Shared(const Settings& s, Store& st)
      : settings(s),
        store(st),
        limiter(s.auth_fail_limit, s.auth_fail_window),
        earnings(s, st),
        db_pool(static_cast<size_t>(s.db_threads)) {}

  // Text from the model server for the log, with the upstream key blotted out should it echo it.
  std::string for_log(std::string text) const {
    text = utf8::cut(text, 300);
    if (!settings.upstream_key.empty())
      for (size_t p = text.find(settings.upstream_key); p != std::string::npos; p = text.find(settings.upstream_key))
        text.replace(p, settings.upstream_key.size(), "***");
    return text;
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& sh) : stream_(std::move(socket)), sh_(sh) {
    std::lock_guard lock(sh_.sessions_mu);
    sh_.sessions.emplace(this, std::weak_ptr<Session>());
  }
  ~Session() {
    std::lock_guard lock(sh_.sessions_mu);
    sh_.sessions.erase(this);
  }

  void start() {
    {
      std::lock_guard lock(sh_.sessions_mu);
      sh_.sessions[this] = weak_from_this();
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->do_read(); });
  }

  // On shutdown: a connection waiting for its next request is closed; a busy one closes after
  // its answer.
  void drain() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->close();
    });
  }

 private:
  // ---- reading -------------------------------------------------------------------------------
  void do_read() {
    busy_ = false;
    if (sh_.draining) return close();
    parser_.emplace();
    parser_->body_limit(sh_.settings.max_body_bytes);
    parser_->header_limit(32 * 1024);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      busy_ = true;
      keep_alive_ = false;
      start_ = Clock::now();
      method_ = std::string(parser_->get().method_string());
      target_ = std::string(parser_->get().target());
      if (auto q = target_.find('?'); q != std::string::npos) target_.resize(q);
      addr_ = client_address(parser_->get());
      route_ = "too_large";
      return send(http::status::payload_too_large, error_body("Запрос слишком большой"));
    }
    if (ec) return close();
    busy_ = true;
    req_ = parser_->release();
    start_ = Clock::now();
    upstream_seconds_ = -1;
    tag_.clear();
    balance_.reset();
    after_write_ = nullptr;
    keep_alive_ = req_.keep_alive();
    method_ = std::string(req_.method_string());
    target_ = std::string(req_.target());
    if (auto q = target_.find('?'); q != std::string::npos) target_.resize(q);
    addr_ = client_address(req_);
    route();
  }

  std::string client_address(const http::request<http::string_body>& m) {
    if (sh_.settings.trust_forwarded) {
      auto it = m.find("X-Real-IP");
      if (it != m.end() && !it->value().empty()) return std::string(it->value());
    }
    // The peer does not change for the life of the connection: asked once, not per request.
    if (peer_.empty()) {
      beast::error_code ec;
      const auto ep = stream_.socket().remote_endpoint(ec);
      peer_ = ec ? "?" : ep.address().to_string();
    }
    return peer_;
  }

  // ---- routing -------------------------------------------------------------------------------
  void route() {
    const bool get = req_.method() == http::verb::get;
    const bool post = req_.method() == http::verb::post;
    if (target_ == "/healthz") {
      route_ = "healthz";
      if (!get) return send(http::status::method_not_allowed, error_body("Метод не поддерживается"));
      return send(http::status::ok, json_wire(json{{"status", "ok"}}));
    }
    if (target_ == "/metrics") {
      route_ = "metrics";
      if (!get) return send(http::status::method_not_allowed, error_body("Метод не поддерживается"));
      return send(http::status::ok, sh_.metrics.render(), "text/plain; version=0.0.4");
    }
    if (target_ == kPrefix + "/me") {
      route_ = "me";
      if (!get) return send(http::status::method_not_allowed, error_body("Метод не поддерживается"));
      return me();
    }
    if (target_ == kPrefix + "/v1/responses" || target_ == kPrefix + "/v1/chat/completions") {
      route_ = target_ == kPrefix + "/v1/responses" ? "responses" : "chat";
      if (!post) return send(http::status::method_not_allowed, error_body("Метод не поддерживается"));
      return model_call();
    }
    if (is_earning_path(target_)) return earning();
    route_ = "other";
    send(http::status::not_found, error_body("Нет такого адреса"));
  }

  // The key of the Authorization header, or "" when there is none.
  std::string bearer_key() {
    auto it = req_.find(http::field::authorization);
    if (it == req_.end()) return "";
    std::string_view v = it->value();
    if (v.size() < 7 || (v.substr(0, 7) != "Bearer " && v.substr(0, 7) != "bearer ")) return "";
    return normalize_key(v.substr(7));
  }

  // Checks the address's attempt budget; false when the answer (429) is already on its way.
  bool admit() {
    if (!sh_.limiter.blocked(addr_)) return true;
    const int minutes = (sh_.limiter.window_seconds() + 59) / 60;
    send(http::status::too_many_requests,
         error_body("Слишком много попыток. Подождите " + std::to_string(minutes) + " мин."));
    return false;
  }

  void reject_key(bool blocked) {
    if (!blocked) sh_.limiter.failed(addr_);
    send(http::status::unauthorized,
         error_body(blocked ? "Ключ заблокирован. Напишите в бот командой /solver."
                            : "Ключ не подошёл. Проверьте его или получите новый в боте командой /solver."));
  }

  // Runs `work` on the store's pool and `then` back on this connection's strand. A store failure
  // becomes 503 (and is logged).
  template <class Work, class Then>
  void on_store(Work work, Then then) {
    asio::post(sh_.db_pool, [self = shared_from_this(), work = std::move(work), then = std::move(then)]() mutable {
      try {
        auto r = work();
        asio::post(self->stream_.get_executor(), [self, r = std::move(r), then = std::move(then)]() mutable { then(r); });
      } catch (const std::exception& e) {
        log_line(std::string("✗ хранилище: ") + e.what());
        asio::post(self->stream_.get_executor(), [self] {
          self->send(http::status::service_unavailable, error_body("Сервис временно недоступен, попробуйте позже"));
        });
      }
    });
  }

  // A store callback that runs `then(result)` back on this connection's strand; a store failure
  // becomes 503 (and is logged).
  template <class T, class Then>
  auto store_reply(Then then) {
    return [self = shared_from_this(), then = std::move(then)](std::exception_ptr e, T r) mutable {
      asio::post(self->stream_.get_executor(), [self, e, r = std::move(r), then = std::move(then)]() mutable {
        if (!e) return then(r);
        log_line("✗ хранилище: " + what_of(e));
        self->send(http::status::service_unavailable, error_body("Сервис временно недоступен, попробуйте позже"));
      });
    };
  }

  // ---- GET /me -------------------------------------------------------------------------------
  void me() {
    if (!admit()) return;
    const std::string key = bearer_key();
    tag_ = key_tag(key);
    if (!well_formed_key(key)) return reject_key(false);
    on_store([this, key] { return sh_.store.account(key, day_of(now_epoch())); },
             [this](const Account& a) {
               if (a.check == KeyCheck::Unknown) return reject_key(false);
               balance_ = a.info.balance;
               if (a.check == KeyCheck::Blocked) return reject_key(true);
               json today = json::object();
               for (const auto& [src, f] : a.today) today[src] = {{"got", f.got}, {"cap", f.cap}};
               json rules = json::object();
               for (const auto& [name, v] : a.rules) rules[name] = v;
               send(http::status::ok, json_wire(json{{"balance", a.info.balance},
                                                     {"name", a.info.name},
                                                     {"today", today},
                                                     {"rules", rules},
                                                     {"api", sh_.settings.api}}));
             });
  }

  // ---- the site page, presence reports and trainer credits (earning.cpp) ----------------------
  void earning() {
    const bool page = target_.rfind("/solver", 0) == 0;
    route_ = page ? "solver_page" : target_ == kPrefix + "/credit" ? "credit" : "site_beat";
    if (!page && !admit()) return;
    auto secret = req_.find("X-Orvik-Secret");
    WebRequest w{std::string(req_.method_string()), target_, bearer_key(),
                 secret == req_.end() ? "" : std::string(secret->value()), req_.body()};
    on_store([this, w] { return handle_earning(sh_.earnings, w); },
             [this](const WebAnswer& a) {
               if (a.bad_credentials) sh_.limiter.failed(addr_);
               tag_ = a.tag;
               if (a.balance) balance_ = a.balance;
               send(static_cast<http::status>(a.status), a.body, a.type.c_str());
             });
  }

  // ---- model calls ---------------------------------------------------------------------------
  void model_call() {
    if (!admit()) return;
    const std::string key = bearer_key();
    tag_ = key_tag(key);
    if (!well_formed_key(key)) return reject_key(false);
    // A request we cannot serve is refused before anything is reserved.
    try {
      json body;
      try {
        body = json::parse(req_.body());
      } catch (const std::exception&) {
        throw BadRequest("Тело запроса не JSON");
      }
      call_ = read_client_call(route_, body);
      plan_ = plan_upstream(sh_.settings, call_);
    } catch (const std::exception& e) {
      return send(http::status::bad_request, error_body(e.what()));
    }
    hold_ = sh_.next_id();
    key_ = key;
    sh_.store.reserve_later(key, hold_, sh_.instance, now_epoch(), store_reply<Reservation>([this](const Reservation& r) {
      if (r.check == KeyCheck::Unknown) return reject_key(false);
      balance_ = r.balance;
      if (r.check == KeyCheck::Blocked) return reject_key(true);
      if (r.check == KeyCheck::Empty)
        return send(http::status::payment_required,
                    error_body("Запросы закончились. Заработайте ещё на сайте и в беседе, баланс — в боте: /solver."));
      sh_.metrics.in_flight(1);
      fallback_used_ = false;
      call_upstream();
    }));
  }

  void call_upstream() {
    UpstreamRequest up;
    up.url = plan_.url;
    up.headers = {"Content-Type: application/json"};
    if (!sh_.settings.upstream_key.empty()) up.headers.push_back("Authorization: Bearer " + sh_.settings.upstream_key);
    up.body = json_wire(plan_.body);
    up.connect_timeout = sh_.settings.upstream_connect_timeout;
    up.timeout = sh_.settings.upstream_timeout;
    up.max_body = sh_.settings.max_body_bytes;
    sh_.upstream.start(stream_.get_executor(), std::move(up),
                       [self = shared_from_this()](UpstreamResult res) { self->on_upstream(std::move(res)); });
  }

  void on_upstream(UpstreamResult res) {
    upstream_seconds_ = upstream_seconds_ < 0 ? res.seconds : upstream_seconds_ + res.seconds;
    std::string why;       // for the log
    std::string message;   // for the user
    if (res.failure == UpstreamFailure::Timeout) {
      why = "таймаут";
      message = "Модель не ответила за " + seconds_text(sh_.settings.upstream_timeout) + " с.";
    } else if (res.failure != UpstreamFailure::None) {
      why = "нет связи: " + res.error;
      message = res.failure == UpstreamFailure::TooLarge ? "Модель прислала слишком большой ответ." : "Нет связи с моделью.";
    } else if (res.status >= 400) {
      // A model that refuses the JSON-answer field or the temperature gets one more try without it,
      // as the program itself does with an own server.
      const Fallback fb = fallback_for(res.status, plan_.body, res.body);
      if (fb != Fallback::None && !fallback_used_) {
        fallback_used_ = true;
        if (fb == Fallback::Format) {
          plan_.body.erase("response_format");
          plan_.body.erase("text");
          plan_.body.erase("format");
        } else {
          plan_.body.erase("temperature");
        }
        log_line("  модель не приняла " + std::string(fb == Fallback::Format ? "формат JSON" : "temperature") +
                 " — повторяю без него");
        return call_upstream();
      }
      why = "HTTP " + std::to_string(res.status) + ": " + sh_.for_log(res.body);
      message = "Модель ответила ошибкой HTTP " + std::to_string(res.status) + ".";
    } else {
      try {
        const UpstreamAnswer a = read_upstream_answer(plan_.kind, json::parse(res.body));
        sh_.metrics.upstream(res.seconds, true);
        const json answer = client_answer(call_.proto, a, sh_.next_id(), now_epoch());
        after_write_ = [this](bool delivered) { settle(delivered); };
        return send(http::status::ok, json_wire(answer));
      } catch (const std::exception& e) {
        why = std::string("непонятный ответ: ") + sh_.for_log(e.what());
        message = "Модель прислала непонятный ответ.";
      }
    }
    sh_.metrics.upstream(res.seconds, false);
    log_line("✗ модель: " + why);
    // Nothing was delivered: the reserved request goes back before the answer says the balance.
    sh_.store.refund_later(key_, hold_, store_reply<std::optional<long long>>([this, message](const std::optional<long long>& b) {
      sh_.metrics.in_flight(-1);
      if (b) {
        balance_ = *b;
        sh_.metrics.refund();
      }
      send(http::status::bad_gateway, error_body(message + " Запрос не списан — попробуйте ещё раз."));
    }));
  }

  // After the answer went out (or failed to): charge or give back the reserved request. The charge
  // goes straight to its own writer, so it is durable within one database round trip of the last
  // byte leaving; the connection reads its next request meanwhile.
  void settle(bool delivered) {
    sh_.metrics.in_flight(-1);
    Shared& sh = sh_;
    if (delivered) {
      const auto sent = Clock::now();
      sh.store.charge_later(hold_, now_epoch(), [&sh, sent](std::exception_ptr e, bool charged) {
        // On failure the hold stays open; the sweep gives the request back once this instance is gone.
        if (e) {
          log_line("✗ хранилище при списании: " + what_of(e));
        } else if (charged) {
          sh.metrics.charge();
          sh.metrics.charge_lag(since(sent));
        }
      });
    } else {
      sh.store.refund_later(key_, hold_, [&sh](std::exception_ptr e, std::optional<long long> b) {
        if (e) log_line("✗ хранилище при возврате: " + what_of(e));
        else if (b) sh.metrics.refund();
      });
    }
    next();
  }

  // ---- writing -------------------------------------------------------------------------------
  void send(http::status status, std::string body, const char* type = "application/json; charset=utf-8") {
    auto res = std::make_shared<http::response<http::string_body>>(status, req_.version() ? req_.version() : 11);
    res->set(http::field::server, "orvik-service");
    res->set(http::field::content_type, type);
    if (balance_) res->set("X-Orvik-Balance", std::to_string(*balance_));
    if (sh_.draining) keep_alive_ = false;
    res->keep_alive(keep_alive_);
    res->body() = std::move(body);
    res->prepare_payload();
    status_ = static_cast<int>(status);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    sh_.metrics.request(route_, status_);
    std::string line = method_ + " " + target_ + " " + std::to_string(status_) + " " + addr_;
    if (!tag_.empty()) line += " ключ#" + tag_;
    line += " " + std::to_string(static_cast<long long>(since(start_) * 1000)) + " мс";
    if (upstream_seconds_ >= 0) line += " (модель " + std::to_string(static_cast<long long>(upstream_seconds_ * 1000)) + " мс)";
    if (ec) line += " — не доставлен: " + ec.message();
    log_line(line);
    write_failed_ = static_cast<bool>(ec);
    if (after_write_) {
      auto f = std::move(after_write_);
      after_write_ = nullptr;
      return f(!ec);
    }
    next();
  }

  void next() {
    if (write_failed_ || !keep_alive_) return close();
    do_read();
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Shared& sh_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> req_;
  bool busy_ = false;
  bool keep_alive_ = true;
  bool write_failed_ = false;
  bool fallback_used_ = false;
  Clock::time_point start_;
  double upstream_seconds_ = -1;
  std::string method_, target_, route_, addr_, tag_, hold_, key_, peer_;
  std::optional<long long> balance_;
  int status_ = 0;
  ClientCall call_;
  UpstreamCall plan_;
  std::function<void(bool)> after_write_;
};

void raise_file_limit() {
  // Thousands of requests in flight need a descriptor each towards the program and the model.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

std::pair<std::string, unsigned short> split_listen(const std::string& listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) throw SettingsError("listen: нужен адрес вида 127.0.0.1:8780");
  std::string host = listen.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const int port = std::stoi(listen.substr(colon + 1));
  if (port < 0 || port > 65535) throw SettingsError("listen: неверный порт");
  return {host, static_cast<unsigned short>(port)};
}

}  // namespace

int run_server(const Settings& settings, Store& store) {
  raise_file_limit();
  Shared sh(settings, store);
  store.start_writers();
  asio::io_context ioc(settings.threads);
  sh.upstream.use(ioc);

  const auto [host, port] = split_listen(settings.listen);
  // The acceptor is not safe to use from two threads at once: its accept loop and its close on
  // SIGTERM both run on this strand. (Closed from the signal's thread while a cancelled accept
  // finished on the other one, it re-armed the accept on a descriptor being closed.)
  const auto listener = asio::make_strand(ioc);
  tcp::acceptor acceptor(listener);
  const tcp::endpoint ep(asio::ip::make_address(host), port);
  acceptor.open(ep.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen(asio::socket_base::max_listen_connections);

  // This instance is alive from now on; holds that dead instances left behind go back.
  store.heartbeat(sh.instance, now_epoch());
  if (const int n = store.sweep(now_epoch(), settings.hold_stale_seconds))
    log_line("возвращено запросов, зависших после сбоя: " + std::to_string(n));

  std::function<void()> accept = [&] {
    acceptor.async_accept(asio::make_strand(ioc), [&](beast::error_code ec, tcp::socket socket) {
      if (sh.draining || !acceptor.is_open()) return;
      if (ec) {
        log_line("✗ accept: " + ec.message());
      } else {
        // A socket that refuses the option is dropped; the listener goes on.
        socket.set_option(tcp::no_delay(true), ec);
        if (!ec) std::make_shared<Session>(std::move(socket), sh)->start();
      }
      accept();
    });
  };
  accept();

  // Heartbeat and sweep, off the network threads.
  asio::steady_timer beat(ioc);
  const auto beat_every = std::chrono::seconds(std::max(1, settings.hold_stale_seconds / 3));
  std::function<void()> schedule_beat = [&] {
    beat.expires_after(beat_every);
    beat.async_wait([&](beast::error_code ec) {
      if (ec) return;
      asio::post(sh.db_pool, [&] {
        try {
          store.heartbeat(sh.instance, now_epoch());
          if (const int n = store.sweep(now_epoch(), settings.hold_stale_seconds))
            log_line("возвращено запросов остановившегося экземпляра: " + std::to_string(n));
        } catch (const std::exception& e) {
          log_line(std::string("✗ хранилище (отметка экземпляра): ") + e.what());
        }
      });
      schedule_beat();
    });
  };
  schedule_beat();

  // SIGTERM: stop taking connections, close idle ones, let the busy ones finish.
  asio::signal_set signals(listener, SIGTERM, SIGINT);
  asio::steady_timer drain_timer(listener);
  const double grace = settings.shutdown_grace > 0 ? settings.shutdown_grace : settings.upstream_timeout + 5;
  Clock::time_point drain_start;
  std::function<void()> wait_drained = [&] {
    size_t left;
    {
      std::lock_guard lock(sh.sessions_mu);
      left = sh.sessions.size();
    }
    if (left == 0 || since(drain_start) > grace) {
      if (left) log_line("✗ остановка: не дождались " + std::to_string(left) + " соединений");
      ioc.stop();
      return;
    }
    drain_timer.expires_after(std::chrono::milliseconds(50));
    drain_timer.async_wait([&](beast::error_code) { wait_drained(); });
  };
  signals.async_wait([&](beast::error_code ec, int sig) {
    if (ec) return;
    log_line(std::string("получен ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + ": дожидаюсь запросов в работе");
    sh.draining = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(sh.sessions_mu);
      for (auto& [p, w] : sh.sessions)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->drain();
    live.clear();
    drain_start = Clock::now();
    wait_drained();
  });

  log_line("orvik-service: хранилище " + store.kind() + ", модель " + settings.upstream_protocol + " " +
           settings.upstream_url + " (" + settings.upstream_model + "), экземпляр " + sh.instance);
  log_line("слушаю " + host + ":" + std::to_string(acceptor.local_endpoint().port()));

  // A handler that throws must not take the process down with requests in flight (an exception
  // leaving run() on the main thread would destroy the joinable network threads): it is logged and
  // the thread goes back to serving.
  const auto serve = [&] {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        log_line(std::string("✗ ошибка в обработчике: ") + e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < settings.threads; ++i) threads.emplace_back(serve);
  serve();
  for (auto& t : threads) t.join();
  // Calls still at the model end now; their sessions are dropped with the io_context.
  sh.upstream.shutdown();
  sh.db_pool.join();
  store.stop_writers();  // the last charges, before the sessions they report to go away
  try {
    store.forget_instance(sh.instance);
  } catch (const std::exception&) {
  }
  log_line("остановлен");
  return 0;
}

}  // namespace orvik::svc
