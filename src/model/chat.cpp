/*
 * Sends a chat request to the configured model and returns the text of its answer, trying again
 * after temporary failures. chat builds the request plan once and then loops: an attempt ends in a
 * returned text, an exception, a pause before the next try, or an immediate resend with a rejected
 * field removed. Balance news from the responses goes to ACCOUNT on the way. Pauses and their
 * random part come from the process-wide Pacer, which set_pacer can replace.
 */
#include "model/chat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "app/log.h"
#include "app/numbers.h"
#include "app/utf8.h"
#include "model/account.h"
#include "model/api_error.h"
#include "model/http.h"
#include "model/protocol.h"
#include "model/settings.h"

namespace orvik {

namespace {

// Guards g_pacer, which stays null until set_pacer is called; null means the real pacer.
std::mutex g_pacer_mu;
std::shared_ptr<const Pacer> g_pacer;

using Stopwatch = std::chrono::steady_clock;

double since(Stopwatch::time_point t0) { return std::chrono::duration<double>(Stopwatch::now() - t0).count(); }

std::string mib_text(size_t bytes) { return std::to_string(bytes >> 20) + " МБ"; }

}  // namespace

Pacer real_pacer() {
  // The real clock lives for the whole process: the pacer only borrows it.
  return Pacer{std::shared_ptr<Clock>(&steady_clock(), [](Clock*) {}),
               [] {
                 // One generator per thread, so that parallel chats draw numbers without a lock.
                 thread_local std::mt19937_64 rng{std::random_device{}()};
                 return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
               }};
}

void set_pacer(Pacer pacer) {
  auto p = std::make_shared<const Pacer>(std::move(pacer));
  std::lock_guard lk(g_pacer_mu);
  g_pacer = std::move(p);
}

// Returns a copy, so a chat under way keeps its pacer when set_pacer installs another.
Pacer current_pacer() {
  std::lock_guard lk(g_pacer_mu);
  return g_pacer ? *g_pacer : real_pacer();
}

std::string chat(const ConfigPtr& live, const json& messages, const StatusFn& on_status, bool json_mode,
                 std::optional<long long> max_tokens) {
  const ConfigPtr cfg = effective_cfg(live);
  HeaderList headers{{"Content-Type", "application/json"}};
  const std::string key = cfg->str("api_key", "");
  if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + key);
  const std::string proxy = cfg->str("proxy", "");
  const long long n_out = answer_limit(*cfg, max_tokens);
  const std::string kind = api_type(*cfg);
  ChatPlan plan = build_chat_plan(*cfg, kind, messages, json_mode, n_out);
  // A negative setting becomes 0, so at least one attempt is made; the default of 4 allows five.
  const long long retries = std::max(0LL, cfg->integer("retries", 4));
  const double timeout = cfg->real("timeout", 60);
  const bool ollama = kind == "ollama";
  // Only on this path do 401 and 402 become BadKey and NoBalance; elsewhere they are handled like
  // other statuses.
  const bool hosted_path = plan.url.find("/api/solver/") != std::string::npos;

  log(request_log_line(plan, cfg->str("model", "qwen2.5:7b"), prompt_stats(messages), cfg->integer("num_ctx", 8192),
                       n_out, timeout));

  const Pacer pacer = current_pacer();
  std::string last;
  for (long long attempt = 0; attempt <= retries; ++attempt) {
    HttpRequest req;
    req.method = "POST";
    req.url = plan.url;
    req.headers = headers;
    // Serialised anew on each attempt, because the fallbacks below erase fields from the plan's
    // body.
    req.body = json_wire(plan.body);
    req.connect_timeout = 10;
    req.read_timeout = timeout;
    req.proxy = proxy;

    // Restarted on each attempt, so logged times leave out earlier tries and pauses.
    const auto t0 = Stopwatch::now();
    HttpResponse resp;
    bool transient = false;
    try {
      resp = http_request(req);
    } catch (const HttpError& e) {
      switch (e.failure()) {
        case HttpFailure::Timeout:
          log("✗ таймаут: модель не ответила за " + format_fixed(since(t0), 0) + " с (лимит " + format_fixed(timeout, 0) +
              " с). Увеличьте «Таймаут» или возьмите модель поменьше.");
          // A local model that did not answer in time will not answer faster on a second try.
          if (ollama) throw ApiError("Модель не ответила за " + format_fixed(timeout, 0) + " с. Подробности в консоли.");
          // `last` keeps the latest failure for the final message, should the attempts run out.
          last = "таймаут " + format_fixed(timeout, 0) + " с (" + e.kind() + ")";
          transient = true;
          break;
        case HttpFailure::Connection:
          log("✗ нет соединения с " + plan.url + ": " + e.kind() + ": " + utf8::cut(e.what(), 200));
          if (ollama && utf8::lower(e.what()).find("refused") != std::string::npos)
            log("  похоже, Ollama не запущена: откройте приложение Ollama или выполните «ollama serve»");
          last = e.kind() + ": " + utf8::cut(e.what(), 200);
          transient = true;
          break;
        case HttpFailure::TooLarge:
          // Retrying would only download the same oversized answer again.
          log("✗ ответ сервера больше " + mib_text(default_max_body()) + " — прерываю");
          throw ApiError("Сервер прислал слишком большой ответ (больше " + mib_text(default_max_body()) + ").");
        default:
          throw;
      }
    }

    // After a timeout or a lost connection resp is still empty, so its status must not be looked
    // at.
    if (!transient) {
      const double dt = since(t0);
      // Comes before the status checks, so that an error answer can update the balance too.
      if (auto bal = parse_balance_header(resp.header("X-Orvik-Balance"))) ACCOUNT.set_balance(*bal);
      const long status = resp.status;
      if (status >= 400) log("✗ HTTP " + std::to_string(status) + " за " + format_fixed(dt, 1) + " с: " + utf8::cut(resp.body, 300));
      // Has to precede the retry and fallback decisions: a rejected key or an empty balance ends
      // the call at once.
      if ((status == 401 || status == 402) && hosted_path) {
        const std::string msg = service_error_message(resp.body);
        if (status == 402) {
          // Overrides whatever the balance header said, and must happen before the throw.
          ACCOUNT.set_balance(0);
          throw NoBalance(msg.empty() ? "Запросы закончились" : msg);
        }
        throw BadKey(msg.empty() ? "Ключ не подошёл" : msg);
      }
      if (is_transient_status(status)) {
        last = "HTTP " + std::to_string(status) + ": " + utf8::cut(resp.body, 150);
        transient = true;
      } else {
        // `continue` here belongs to the attempt loop: the changed request goes out without a
        // pause but still uses up one attempt.
        switch (fallback_for(status, plan.body, resp.body)) {
          case Fallback::Format:
            log("  сервис не принимает формат JSON — повторяю без него");
            // Erasing an absent key does nothing, so both can be dropped without asking which one
            // the body has.
            plan.body.erase("response_format");
            plan.body.erase("text");
            cfg->set("json_format", false);
            last = "HTTP 400: " + utf8::cut(resp.body, 150);
            continue;
          case Fallback::Temperature:
            log("  модель не принимает temperature — повторяю без него");
            plan.body.erase("temperature");
            last = "HTTP 400: " + utf8::cut(resp.body, 150);
            continue;
          case Fallback::None:
            break;
        }
        // With no fallback left an error status is final. Anything lower is parsed as JSON, and
        // json::parse throws on a malformed body.
        if (status >= 400) throw ApiError(error_answer_message(status, resp.body));
        const json answer = json::parse(resp.body);
        log(answer_log_line(kind, answer, dt));
        std::string text = answer_text(kind, answer);
        log(answer_text_log_line(text));
        return text;
      }
    }

    // No pause after the last attempt, since nothing follows it but the exception.
    if (attempt < retries) {
      // The pause doubles each time, plus up to a second of chance that keeps clients from
      // retrying in step: 1 to 2 s after the first attempt, 8 to 9 s after the fourth, and 30 s
      // from the sixth on.
      const double wait = std::min(30.0, std::pow(2.0, static_cast<double>(attempt)) + pacer.uniform());
      const std::string n = std::to_string(attempt + 1) + "/" + std::to_string(retries);
      if (on_status) on_status("⚠ Связь оборвалась, повтор " + n + " через " + format_fixed(wait, 0) + " с");
      log("  повтор " + n + " через " + format_fixed(wait, 0) + " с");
      pacer.clock->sleep(wait);
    }
  }
  // Counts attempts rather than retries: with 4 retries the message says 5.
  throw ApiError("Нет связи после " + std::to_string(retries + 1) + " попыток: " + last);
}

}  // namespace orvik
