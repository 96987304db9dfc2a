// chat() end to end against the loopback model server: what it sent, logged, returned or raised.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "model/account.h"
#include "model/api_error.h"
#include "model/chat.h"
#include "model/http.h"
#include "model/protocol.h"
#include "model/settings.h"
#include "support/log_capture.h"
#include "support/model_server.h"

namespace orvik {
namespace {

using test::ModelServer;
using test::Reply;

// Runs chat() over real HTTP against a scripted loopback server, then compares the recorded
// requests, the log lines, the status messages, the back-off sleeps and the text or exception that
// came out. A test queues replies with push(); requests take them in order, and once they run out
// the server gives its normal answer. The account balance and the pacer are process-wide, so the
// fixture resets the first and swaps the second around each test. Config objects come from own()
// or hosted(), and a test that checks what one call leaves behind for the next passes the same
// pointer to both.
const json kMsgs = json::array({{{"role", "user"}, {"content", "Вопрос"}}});

class Chat : public ::testing::Test {
 protected:
  // With the clock replaced, back-off costs no real time, and the constant 0.5 makes each delay
  // predictable: 1.5, 2.5, 4.5 and so on instead of a random spread. The balance is cleared
  // because an earlier test may have left a number in it.
  void SetUp() override {
    ACCOUNT.reset();
    set_pacer({clock, [] { return 0.5; }});
  }
  // The pacer outlives the fixture, so without this the next user of it would get the recording
  // clock and never really wait.
  void TearDown() override { set_pacer(real_pacer()); }

  // Settings for a user-run server in plain chat mode. Keys in extra replace the defaults or are
  // added to them, so a test names just what differs. A new Config is built on each call, so
  // anything chat() writes into it is seen again only if the test keeps the pointer.
  ConfigPtr own(const json& extra = json::object()) {
    json m = {{"provider", "custom"}, {"api_base", srv.url("/v1")}, {"api_type", "chat"}, {"model", "m1"},
              {"retries", 4},         {"timeout", 5}};
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    return std::make_shared<Config>(m);
  }
  // Settings for the hosted service. The key is deliberately untidy, with spaces and lower case,
  // and extra_params is filled in; HostedServiceRequestAndBalanceHeader relies on both, expecting
  // a clean key and no top_p in the body.
  ConfigPtr hosted(const json& extra = json::object()) {
    json m = {{"provider", "orvik"}, {"orvik_api", srv.url("/api/solver/v1")}, {"orvik_key", " ab3c7z "},
              {"orvik_proto", "responses"}, {"retries", 2}, {"timeout", 5}, {"extra_params", "{\"top_p\": 1}"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    return std::make_shared<Config>(m);
  }
  // The ApiError message of a call, "" (and a test failure) when it did not raise one.
  static std::string api_error(const std::function<void()>& fn) {
    // The ApiError handler comes first, so that type yields its message. Any other standard
    // exception marks the test failed and gives "", which lets the caller's own comparison go on
    // without throwing.
    try {
      fn();
    } catch (const ApiError& e) {
      return e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "general error instead of ApiError: " << e.what();
      return "";
    }
    ADD_FAILURE() << "no ApiError";
    return "";
  }
  // Returns a copy taken under the lock, so the caller can compare it while other threads might
  // still be adding sleeps.
  std::vector<double> recorded_sleeps() {
    std::lock_guard lk(clock->mu);
    return clock->sleeps;
  }

  // The test framework builds a new fixture for each test, so the reply queue, the request list
  // and the captured log start empty every time.
  ModelServer srv;
  test::LogCapture logs;
  // Records the back-off sleeps; requests may retry on several threads at once.
  struct SleepLog final : Clock {
    double now() override { return 0; }
    void sleep(double s) override {
      std::lock_guard lk(mu);
      sleeps.push_back(s);
    }
    std::mutex mu;
    std::vector<double> sleeps;
  };
  // Shared ownership lets the pacer hold the same clock that the test later reads through
  // recorded_sleeps().
  std::shared_ptr<SleepLog> clock = std::make_shared<SleepLog>();
};

TEST_F(Chat, ChatCompletionsExchange) {
  srv.set_answer("{\"answer\": [2]}");
  std::vector<std::string> statuses;
  // The fourth argument asks for JSON output and is what puts response_format into the body. With
  // nullopt as the last one, max_tokens comes out as 300.
  const std::string text = chat(own({{"api_key", "sk-1"}}), kMsgs, [&](const std::string& s) { statuses.push_back(s); },
                                true, std::nullopt);
  EXPECT_EQ(text, "{\"answer\": [2]}");
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Comparing the whole dump also catches a field that should not be there, which checks of single
  // keys would miss.
  EXPECT_EQ(reqs[0].json_body().dump(),
            json({{"model", "m1"}, {"messages", kMsgs}, {"temperature", 0}, {"max_tokens", 300},
                  {"response_format", {{"type", "json_object"}}}})
                .dump());
  EXPECT_TRUE(statuses.empty());
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3u) << logs.dump();
  // The prompt length is counted in characters, not bytes: the question has 6 Cyrillic letters,
  // which take 12 bytes in UTF-8.
  EXPECT_EQ(lines[0], "→ запрос [chat]: " + srv.url("/v1/chat/completions") +
                          " | модель m1 | промпт 6 знаков | таймаут 5 с");
  // The elapsed time differs from run to run, so the text before it and the text after it are
  // checked separately. rfind(x, 0) == 0 means "starts with x".
  EXPECT_EQ(lines[1].rfind("← ответ за ", 0), 0u);
  EXPECT_NE(lines[1].find(" с | токены: промпт 42, ответ 7"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "  текст ответа: {\"answer\": [2]}");
}

TEST_F(Chat, NoKeyNoAuthorizationHeader) {
  chat(own(), kMsgs);
  EXPECT_FALSE(srv.requests().at(0).has_header("Authorization"));
}

TEST_F(Chat, ResponsesExchangeWithAutoDetectedAddress) {
  srv.set_answer("ответ");
  const std::string text =
      chat(own({{"api_type", "auto"}, {"api_base", srv.url("/v1/responses/")}, {"extra_params", "\"store\": false"}}),
           kMsgs, {}, true, 1);
  EXPECT_EQ(text, "ответ");
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The trailing slash is gone and /responses is not appended a second time.
  EXPECT_EQ(reqs[0].path, "/v1/responses");
  // The last argument was 1, yet 2000 goes out; HostedServiceRequestAndBalanceHeader passes 300
  // and sees 2000 as well. The store field comes from extra_params.
  EXPECT_EQ(reqs[0].json_body().dump(),
            json({{"model", "m1"}, {"input", kMsgs}, {"max_output_tokens", 2000},
                  {"text", {{"format", {{"type", "json_object"}}}}}, {"store", false}})
                .dump());
  EXPECT_TRUE(logs.has_prefix("→ запрос [responses]: " + srv.url("/v1/responses") + " | модель m1"));
}

TEST_F(Chat, OllamaDetectedByProbeOnceAndNeverGetsExtraParams) {
  // Both calls share this Config. Its extra_params hold top_p, which must be missing from the body
  // compared below, while num_ctx must turn up inside options.
  const ConfigPtr cfg = own({{"api_type", "auto"}, {"extra_params", "{\"top_p\": 1}"}, {"num_ctx", 4096}});
  srv.set_answer("{}");
  EXPECT_EQ(chat(cfg, kMsgs, {}, true), "{}");
  EXPECT_EQ(chat(cfg, kMsgs, {}, true), "{}");
  // Two calls but one probe: the outcome of the detection is remembered after the first.
  EXPECT_EQ(srv.requests_to("/api/version").size(), 1u);
  const auto calls = srv.requests_to("/api/chat");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].json_body().dump(),
            json({{"model", "m1"}, {"messages", kMsgs}, {"stream", false}, {"keep_alive", "2h"},
                  {"options", {{"temperature", 0}, {"num_ctx", 4096}, {"num_predict", 300}}}, {"format", "json"}})
                .dump());
  EXPECT_EQ(logs.count_prefix(srv.url() + ": это Ollama — включаю её родной API"), 1u) << logs.dump();
  // The native address is built from the server root, so the /v1 of api_base is dropped.
  EXPECT_TRUE(logs.has("→ запрос [ollama]: " + srv.url("/api/chat") +
                       " | модель m1 | промпт 6 знаков | num_ctx 4096, num_predict 300 | таймаут 5 с"));
  EXPECT_TRUE(logs.has_prefix("← ответ за ")) << logs.dump();
  // The rates are tokens divided by seconds: 100 / 0.5 = 200 and 20 / 1.0 = 20.
  EXPECT_NE(logs.dump().find(" | загрузка модели 1.5 с | промпт 100 ток. за 0.5 с (200 ток/с) | ответ 20 ток. за 1.0 с (20 ток/с)"),
            std::string::npos);
}

TEST_F(Chat, NonOllamaServerIsProbedAndUsesChat) {
  srv.set_ollama(false);
  chat(own({{"api_type", "auto"}}), kMsgs);
  EXPECT_EQ(srv.requests_to("/v1/chat/completions").size(), 1u);
  // The substr cuts /v1 off again, because the log names the server root and not the configured
  // base address.
  EXPECT_TRUE(logs.has(srv.url("/v1").substr(0, srv.url().size()) + ": не Ollama — OpenAI-совместимый API"))
      << logs.dump();
}

// ---- the failure table ---------------------------------------------------------------------

TEST_F(Chat, TransientStatusIsRetriedWithBackOff) {
  // An empty path lets the reply answer whatever path is requested next. The two errors use up the
  // first two attempts, and the third gets the server's normal answer.
  srv.push("", Reply::error(503, "overloaded"));
  srv.push("", Reply::error(429, "slow down"));
  std::vector<std::string> statuses;
  const std::string text = chat(own(), kMsgs, [&](const std::string& s) { statuses.push_back(s); });
  EXPECT_EQ(text, "{\"answer\": [1]}");
  EXPECT_EQ(srv.requests().size(), 3u);
  EXPECT_EQ(recorded_sleeps(), (std::vector<double>{1.5, 2.5}));
  // Both delays are shown as 2 s although the real ones are 1.5 and 2.5: a half is rounded to the
  // even neighbour, so 1.5 goes up and 2.5 goes down.
  EXPECT_EQ(statuses, (std::vector<std::string>{"⚠ Связь оборвалась, повтор 1/4 через 2 с",
                                                "⚠ Связь оборвалась, повтор 2/4 через 2 с"}));
  EXPECT_TRUE(logs.has("  повтор 1/4 через 2 с"));
  EXPECT_TRUE(logs.has_prefix("✗ HTTP 503 за ")) << logs.dump();
}

TEST_F(Chat, BackOffIsCappedAtThirtySeconds) {
  for (int i = 0; i < 7; ++i) srv.push("", Reply::error(500, "x"));
  // The retry count is given as a string here and must work like a number. Six retries make seven
  // attempts, hence seven queued errors.
  EXPECT_EQ(api_error([&] { chat(own({{"retries", "6"}}), kMsgs); }).rfind("Нет связи после 7 попыток: HTTP 500: ", 0), 0u);
  // The delay is a doubling power of two plus the fixed 0.5. The sixth would be 32 + 0.5 = 32.5
  // and is cut to 30, so the cap applies after the fraction is added.
  EXPECT_EQ(recorded_sleeps(), (std::vector<double>{1.5, 2.5, 4.5, 8.5, 16.5, 30}));
}

// N retries mean N + 1 attempts, and the final message gives that total followed by the last
// error. Each row queues exactly as many replies as it has attempts, so none is answered by the
// server's normal reply.
TEST_F(Chat, AttemptsUsedUp) {
  struct Case {
    const char* name;
    json cfg;
    std::function<void(ModelServer&)> arrange;
    std::string message_prefix;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"retries 0, one 500", {{"retries", 0}},
       [](ModelServer& s) { s.push("", Reply::text(500, "boom")); }, "Нет связи после 1 попыток: HTTP 500: boom", 1},
      {"retries 2, three 502", {{"retries", 2}},
       [](ModelServer& s) {
         // The body is 200 characters long, and the expected prefix covers the first 150 of them.
         for (int i = 0; i < 3; ++i) s.push("", Reply::text(502, std::string(200, 'g')));
       },
       "Нет связи после 3 попыток: HTTP 502: " + std::string(150, 'g'), 3},
      {"retries 0, reset mid-body", {{"retries", 0}}, [](ModelServer& s) { s.push("", Reply::reset_mid_body()); },
       "Нет связи после 1 попыток: ConnectionError: ", 1},
      {"retries 1, stalls past the read timeout", {{"retries", 1}, {"timeout", 1}},
       [](ModelServer& s) {
         // Each attempt needs its own stalled reply. The timeout of 1 s keeps the row at about two
         // seconds instead of waiting out the 30 s stalls.
         s.push("", Reply::stall(30));
         s.push("", Reply::stall(30));
       },
       "Нет связи после 2 попыток: таймаут 1 с", 2},
  };
  for (const auto& c : cases) {
    // The server is shared by all rows, so the list is emptied to make the request count belong to
    // this row alone.
    srv.clear_requests();
    c.arrange(srv);
    const std::string msg = api_error([&] { chat(own(c.cfg), kMsgs); });
    EXPECT_EQ(msg.rfind(c.message_prefix, 0), 0u) << c.name << ": " << msg;
    EXPECT_EQ(srv.requests().size(), c.requests) << c.name;
  }
  EXPECT_TRUE(logs.has("✗ таймаут: модель не ответила за 1 с (лимит 1 с). Увеличьте «Таймаут» или возьмите модель поменьше."))
      << logs.dump();
}

TEST_F(Chat, RefusedConnection) {
  const std::string url = test::refused_url();
  const std::string msg = api_error([&] { chat(own({{"api_base", url + "/v1"}, {"retries", 1}}), kMsgs); });
  EXPECT_EQ(msg.rfind("Нет связи после 2 попыток: ConnectionError: ", 0), 0u) << msg;
  EXPECT_TRUE(logs.has_prefix("✗ нет соединения с " + url + "/v1/chat/completions: ConnectionError: ")) << logs.dump();
  // The hint about starting Ollama belongs to the ollama protocol; this call uses chat.
  // OllamaRefusedGetsTheHint checks the opposite case.
  EXPECT_FALSE(logs.has_prefix("  похоже, Ollama не запущена"));
  // Two attempts have one pause between them; nothing is slept after the last failure.
  EXPECT_EQ(recorded_sleeps().size(), 1u);
}

TEST_F(Chat, OllamaRefusedGetsTheHint) {
  const std::string url = test::refused_url();
  // The message is not compared, but api_error() still fails the test if no ApiError is raised.
  api_error([&] { chat(own({{"api_base", url + "/v1"}, {"api_type", "ollama"}, {"retries", 0}}), kMsgs); });
  EXPECT_TRUE(logs.has("  похоже, Ollama не запущена: откройте приложение Ollama или выполните «ollama serve»"))
      << logs.dump();
}

TEST_F(Chat, OllamaTimeoutIsNotRetried) {
  srv.push("/api/chat", Reply::stall(30));
  // Three retries are allowed and none is used: a timeout of the ollama protocol ends the call at
  // once with its own message, while the chat protocol retries it, as AttemptsUsedUp shows.
  const std::string msg = api_error([&] { chat(own({{"api_type", "ollama"}, {"timeout", 1}, {"retries", 3}}), kMsgs); });
  EXPECT_EQ(msg, "Модель не ответила за 1 с. Подробности в консоли.");
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(recorded_sleeps().empty());
  EXPECT_TRUE(logs.has_prefix("✗ таймаут: модель не ответила за "));
}

TEST_F(Chat, FormatFallbackPersistsInTheLiveMap) {
  // The pointer is kept because the test is about what the first call writes into this Config.
  const ConfigPtr cfg = own();
  srv.push("", Reply::error(400, "response_format json_object is not supported by this model"));
  EXPECT_EQ(chat(cfg, kMsgs, {}, true), "{\"answer\": [1]}");
  chat(cfg, kMsgs, {}, true);
  const auto reqs = srv.requests();
  // Three requests: the refused one, its repeat without the format, and the second call, which
  // leaves the format out from the start because json_format is now false.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_TRUE(reqs[0].json_body().contains("response_format"));
  EXPECT_FALSE(reqs[1].json_body().contains("response_format"));
  EXPECT_FALSE(reqs[2].json_body().contains("response_format"));
  EXPECT_EQ(cfg->value("json_format"), json(false));
  // The repeat after dropping a field goes out immediately; back-off is for passing failures such
  // as 503.
  EXPECT_TRUE(recorded_sleeps().empty());
  EXPECT_EQ(logs.count_prefix("  сервис не принимает формат JSON — повторяю без него"), 1u);
  EXPECT_TRUE(logs.has_prefix("✗ HTTP 400 за "));
}

TEST_F(Chat, FormatFallbackOfTheHostedServiceLastsOneCall) {
  // Same sequence as the previous test with one shared Config, but here the refusal is not written
  // back, so the second call asks for the format again and json_format stays absent.
  const ConfigPtr cfg = hosted();
  srv.push("/responses", Reply::error(400, "text.format is not supported"));
  chat(cfg, kMsgs, {}, true);
  chat(cfg, kMsgs, {}, true);
  const auto reqs = srv.requests_to("/responses");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(reqs[1].json_body().contains("text"));
  EXPECT_TRUE(reqs[2].json_body().contains("text"));
  EXPECT_FALSE(cfg->contains("json_format"));
}

TEST_F(Chat, TemperatureFallback) {
  // The field to drop is picked from the error text. Only temperature is named, so the repeat must
  // keep response_format.
  srv.push("", Reply::error(400, "Unsupported value: 'temperature' does not support 0 with this model."));
  chat(own(), kMsgs, {}, true);
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].json_body().contains("temperature"));
  EXPECT_FALSE(reqs[1].json_body().contains("temperature"));
  EXPECT_TRUE(reqs[1].json_body().contains("response_format"));
  EXPECT_TRUE(logs.has("  модель не принимает temperature — повторяю без него"));
  EXPECT_TRUE(recorded_sleeps().empty());
}

TEST_F(Chat, FallbacksConsumeAttempts) {
  srv.push("", Reply::error(400, "response_format unsupported"));
  srv.push("", Reply::error(400, "temperature unsupported"));
  // One retry gives two attempts. The first 400 removes the format, the second complains about
  // temperature, and by then no attempt is left to send the request without it, so the call ends
  // with that last error.
  const std::string msg = api_error([&] { chat(own({{"retries", 1}}), kMsgs, {}, true); });
  EXPECT_EQ(msg.rfind("Нет связи после 2 попыток: HTTP 400: ", 0), 0u) << msg;
  EXPECT_EQ(srv.requests().size(), 2u);
}

TEST_F(Chat, OtherErrorStatuses) {
  struct Case {
    Reply reply;
    std::string message;
  };
  // These statuses are final: own() allows 4 retries, yet one request is expected per row. The
  // second row says "not supported" about images, which must not be mistaken for a refused JSON
  // format. The third replaces the server's text with advice to the user.
  const std::vector<Case> cases = {
      {Reply::text(404, "model not found"), "HTTP 404: model not found"},
      {Reply::text(400, "image input is not supported: model is not multimodal"),
       "HTTP 400: image input is not supported: model is not multimodal"},
      {Reply::error(404, "No endpoints found matching your data policy (Free model publication)"),
       "OpenRouter не пускает к бесплатной модели из-за настроек приватности. Откройте openrouter.ai/settings/privacy и "
       "включите использование бесплатных моделей (Free endpoints / training), затем повторите."},
      {Reply::text(401, "unauthorized"), "HTTP 401: unauthorized"},  // not the hosted path: no BadKey
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    srv.push("", c.reply);
    EXPECT_EQ(api_error([&] { chat(own(), kMsgs, {}, true); }), c.message);
    EXPECT_EQ(srv.requests().size(), 1u) << c.message;
  }
}

TEST_F(Chat, HostedServiceRequestAndBalanceHeader) {
  // The server expects the key in upper case without spaces, while hosted() supplies " ab3c7z ",
  // so chat() has to trim it and change its case before sending.
  srv.set_valid_key("AB3C7Z");
  srv.set_balance(17);
  EXPECT_EQ(chat(hosted(), kMsgs, {}, true, 300), "{\"answer\": [1]}");
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/solver/v1/responses");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer AB3C7Z");
  // The configured top_p must not appear, and the model name is the service's own, since hosted()
  // sets none.
  EXPECT_EQ(reqs[0].json_body().dump(),
            json({{"model", "orvik"}, {"input", kMsgs}, {"max_output_tokens", 2000},
                  {"text", {{"format", {{"type", "json_object"}}}}}})
                .dump());
  EXPECT_EQ(ACCOUNT.balance(), 17);

  srv.push("", Reply::json_reply(200, test::chat_completion_answer("x")).with_header("X-Orvik-Balance", "много"));
  // orvik_proto selects the endpoint under the same base address: "chat" here, "responses" in the
  // call above.
  chat(hosted({{"orvik_proto", "chat"}}), kMsgs);
  EXPECT_EQ(srv.requests().back().path, "/api/solver/v1/chat/completions");
  EXPECT_EQ(ACCOUNT.balance(), 17);  // a value that is not an integer is ignored
}

TEST_F(Chat, BalanceHeaderOfAnyProviderAndStatus) {
  // The header arrives on a failed attempt of a user-run server. It must be picked up even though
  // the call then retries and succeeds.
  srv.push("", Reply::text(500, "x").with_header("x-orvik-balance", "9"));
  chat(own(), kMsgs);
  EXPECT_EQ(ACCOUNT.balance(), 9);
}

TEST_F(Chat, HostedRejections) {
  struct Case {
    Reply reply;
    bool no_balance;
    std::string message;
  };
  // The server's own message is used when the body has one; an empty object or an HTML page falls
  // back to a fixed text. 402 must become NoBalance and 401 BadKey.
  const std::vector<Case> cases = {
      {Reply::json_reply(402, json::object()).with_header("X-Orvik-Balance", "5"), true, "Запросы закончились"},
      {Reply::json_reply(402, {{"error", {{"message", "Баланс исчерпан"}}}}), true, "Баланс исчерпан"},
      {Reply::text(401, "<html>"), false, "Ключ не подошёл"},
      {Reply::json_reply(401, {{"error", {{"message", "Ключ отозван"}}}}), false, "Ключ отозван"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    // Starting from 3 tells the outcomes apart: NoBalance must set the balance to 0, and BadKey
    // must leave it at 3.
    ACCOUNT.set_balance(3);
    srv.push("", c.reply);
    try {
      chat(hosted(), kMsgs, {}, true);
      ADD_FAILURE() << c.message;
    } catch (const NoBalance& e) {
      EXPECT_TRUE(c.no_balance) << c.message;
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(ACCOUNT.balance(), 0);  // the 402 overrides the header of the same answer
    } catch (const BadKey& e) {
      EXPECT_FALSE(c.no_balance) << c.message;
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(ACCOUNT.balance(), 3);
    }
    EXPECT_EQ(srv.requests().size(), 1u) << c.message;
  }
  EXPECT_TRUE(recorded_sleeps().empty());
}

TEST_F(Chat, ReasoningBlockWithBracesBeforeTheJson) {
  // The reasoning holds stray braces and even a complete {"answer": [9]}. Taking the first
  // JSON-looking piece would give 9; the right result is the object after the closing tag.
  srv.set_answer("<think>\nВарианты {1} и {2}... выбираю {\"answer\": [9]}?\n</think>\n{\"answer\": [2], \"why\": \"так\"}");
  EXPECT_EQ(parse_json(chat(own(), kMsgs, {}, true)), (json{{"answer", json::array({2})}, {"why", "так"}}));
}

TEST_F(Chat, EmptyResponsesAnswer) {
  // Starts from a normal answer and empties it: status "incomplete" with no output is what leads
  // to the token-limit explanation. The raw body follows the message, hence the "{" at the end of
  // the prefix.
  json incomplete = test::responses_answer("");
  incomplete["status"] = "incomplete";
  incomplete["output"] = json::array();
  srv.push("", Reply::json_reply(200, incomplete));
  const std::string msg = api_error([&] { chat(own({{"api_type", "responses"}}), kMsgs); });
  EXPECT_EQ(msg.rfind("Модель вернула пустой ответ — не хватило лимита токенов на рассуждение: {", 0), 0u) << msg;
  EXPECT_TRUE(logs.has_prefix("← ответ за ")) << logs.dump();
}

TEST_F(Chat, AnswerThatIsNotJsonIsAGeneralError) {
  srv.push("", Reply::text(200, "<html>gateway</html>", "text/html"));
  try {
    chat(own(), kMsgs);
    // Returning normally is a failure too. The parser's own exception must leave chat() unchanged
    // instead of being turned into an ApiError.
    FAIL();
  } catch (const ApiError&) {
    FAIL() << "must be a general error";
  } catch (const json::exception&) {
  }
  // A body that cannot be parsed is not retried, although own() allows it.
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST_F(Chat, OversizedAnswerFailsCleanlyWithoutRetry) {
  // The cap drops to 1 MB so that an 8 MB body is enough to pass it, and the message must quote
  // this cap.
  set_default_max_body(1 << 20);
  srv.push("", Reply::huge(size_t{8} << 20));
  const std::string msg = api_error([&] { chat(own(), kMsgs); });
  // The cap is process-wide. api_error() catches standard exceptions, so this line is reached even
  // when the call fails in an unexpected way.
  set_default_max_body(kDefaultMaxBody);
  EXPECT_EQ(msg, "Сервер прислал слишком большой ответ (больше 1 МБ).");
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST_F(Chat, UnusableAddressIsAGeneralError) {
  // The address cannot be used at all, so the HttpError comes through chat() as it is, without the
  // "no connection after N attempts" wording.
  EXPECT_THROW(chat(own({{"api_base", "htp:/x"}}), kMsgs), HttpError);
}

}  // namespace
}  // namespace orvik
