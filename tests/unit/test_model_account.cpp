// The hosted account, the model list, the server diagnosis and the warm-up against the loopback
// server.
#include <gtest/gtest.h>

#include "model/account.h"
#include "model/api_error.h"
#include "model/chat.h"
#include "model/hosted.h"
#include "model/http.h"
#include "model/models.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::ModelServer;
using test::Reply;

// Runs the hosted and own-server tests against a loopback server, and gives each test its own log
// capture, temporary directory and event queue. ACCOUNT and the pacer are global, so SetUp resets
// both before a test. TearDown puts back only the pacer, so account data left by one test lasts
// until the next SetUp.
class Hosted : public ::testing::Test {
 protected:
  void SetUp() override {
    ACCOUNT.reset();
    // The second member returns 0.0 on each call, so whatever the pacer derives from it is the
    // same on every run.
    set_pacer({std::make_shared<test::NoWaitClock>(), [] { return 0.0; }});
  }
  void TearDown() override { set_pacer(real_pacer()); }
  ConfigPtr cfg(const json& extra = json::object()) {
    // With retries at 0 a failing call is not repeated, so one pushed reply is enough for one
    // failure case.
    json m = {{"provider", "orvik"}, {"orvik_api", srv.url("/api/solver/v1")}, {"orvik_key", "AB3C7Z"},
              {"orvik_proto", "responses"}, {"retries", 0}};
    // Keys in extra replace the defaults one by one: {"orvik_key", ""} blanks the key and leaves
    // the address and protocol as they are.
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    return std::make_shared<Config>(m);
  }
  std::vector<Event> drain() {
    // Taking the events also removes them, so a later drain() in the same test sees only what was
    // posted in between.
    std::vector<Event> out;
    while (auto e = q->try_take()) out.push_back(*e);
    return out;
  }

  ModelServer srv;
  test::LogCapture logs;
  test::TempDir dir;
  UiQueuePtr q = std::make_shared<UiQueue>();
};

TEST_F(Hosted, AccountAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h.example/api/solver/v1/", "https://h.example/api/solver/me"},
      {"https://h.example/api/solver/v1", "https://h.example/api/solver/me"},
      {"https://h.example/api/solver", "https://h.example/api/solver/me"},
  };
  // A final "/v1", with or without a slash after it, gives way to "/me"; a base without "/v1" just
  // gets "/me" appended.
  for (const auto& [base, want] : cases) EXPECT_EQ(orvik_me_url(Config(json{{"orvik_api", base}})), want);
}

TEST_F(Hosted, MeSendsTheKeyTrimmedAndUpperCasedAndFillsTheAccount) {
  srv.set_me({{"balance", 12},
              {"name", "Аня"},
              {"today", {{"trainer", {{"got", 1}, {"cap", 5}}}}},
              {"rules", {{"task", 1}, {"site_reward", 2}, {"site_minutes", 10}, {"rep", 1}}},
              {"api", "responses"}});
  // Both values are deliberately untidy: the key has blanks, a tab and small letters, the base a
  // trailing slash. The request must still go to /api/solver/me with AB3C7Z.
  const json data = orvik_me(*cfg({{"orvik_key", "  ab3c7z\t"}, {"orvik_api", srv.url("/api/solver/v1/")}}));
  EXPECT_EQ(data["name"], "Аня");
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/api/solver/me");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer AB3C7Z");
  const Account a = ACCOUNT.get();
  EXPECT_EQ(a.balance, 12);
  EXPECT_EQ(a.name, "Аня");
  EXPECT_EQ(a.today["trainer"]["cap"], 5);
  EXPECT_EQ(a.rules["site_minutes"], 10);

  // A key passed as the second argument wins over the one in the config and is upper-cased in the
  // same way.
  orvik_me(*cfg(), std::string("zz9"));
  EXPECT_EQ(srv.requests().back().header("Authorization"), "Bearer ZZ9");

  // A reply replaces the whole account and is not merged into it: the balance of 12 and the rules
  // stored above must be gone once a reply lacks them.
  srv.set_me({{"name", ""}});
  orvik_me(*cfg());
  EXPECT_EQ(ACCOUNT.get().balance, std::nullopt);
  EXPECT_TRUE(ACCOUNT.get().rules.is_null());
}

TEST_F(Hosted, MeFailures) {
  struct Case {
    Reply reply;
    bool bad_key;
    std::string message;
  };
  // The server's own error.message is preferred. Without one, the text depends on the status:
  // fixed wording for 401 and 429, the bare number for 500 and 503. In the last case "error" is a
  // string, not an object, so it counts as having no message.
  const std::vector<Case> cases = {
      {Reply::text(401, ""), true, "Неверный ключ"},
      {Reply::json_reply(401, {{"error", {{"message", "Ключ заблокирован"}}}}), true, "Ключ заблокирован"},
      {Reply::text(429, "slow"), false, "Слишком много попыток. Подождите 10 минут."},
      {Reply::json_reply(429, {{"error", {{"message", "Подождите"}}}}), false, "Подождите"},
      {Reply::text(500, "oops"), false, "Сервер Орвика ответил 500"},
      {Reply::json_reply(503, {{"error", "x"}}), false, "Сервер Орвика ответил 503"},
  };
  // The exception type matters as much as the text, because a rejected key is handled differently
  // from a passing failure: only the 401 cases may arrive as BadKey. ADD_FAILURE does not end the
  // test, so the remaining cases still run if one call returns normally.
  for (const auto& c : cases) {
    srv.push("/me", c.reply);
    try {
      orvik_me(*cfg());
      ADD_FAILURE() << c.message;
    } catch (const BadKey& e) {
      EXPECT_TRUE(c.bad_key) << c.message;
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const ApiError& e) {
      EXPECT_FALSE(c.bad_key) << c.message;
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    orvik_me(*cfg({{"orvik_api", test::refused_url() + "/api/solver/v1"}}));
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(std::string(e.what()), "Нет связи с сервером Орвика: ConnectionError");
  }
  // SetUp left the balance unknown, and none of the failures above may have filled it in.
  EXPECT_EQ(ACCOUNT.get().balance, std::nullopt);
}

TEST_F(Hosted, RefreshSwitchesTheProtocolSavesAndPostsTheAccount) {
  srv.set_me({{"balance", 42}, {"name", "Тест"}, {"api", "chat"}});
  const ConfigPtr c = cfg();
  refresh_account(c, q, dir.file("config.json"));
  // The config starts with "responses". The refresh changes the same Config object the caller
  // holds, which is why the chat call below follows the new protocol without reloading the file.
  EXPECT_EQ(c->str("orvik_proto"), "chat");
  EXPECT_EQ(json::parse(test::read_file(dir.file("config.json")))["orvik_proto"], "chat");
  const auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "account");
  EXPECT_EQ(events[0].payload["balance"], 42);
  EXPECT_TRUE(logs.has("Орвик: Тест, запросов 42")) << logs.dump();

  // Later model requests follow the protocol the service asked for.
  chat(c, json::array({{{"role", "user"}, {"content", "x"}}}));
  EXPECT_EQ(srv.requests().back().path, "/api/solver/v1/chat/completions");
}

TEST_F(Hosted, RefreshWithTheSameProtocolDoesNotSave) {
  srv.set_me({{"balance", 1}, {"api", "responses"}});
  refresh_account(cfg(), q, dir.file("config.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.json")));
  // The reply carries no name, so the log line uses a general wording in its place.
  EXPECT_TRUE(logs.has("Орвик: вход выполнен, запросов 1")) << logs.dump();
}

TEST_F(Hosted, RefreshWithARejectedKeyAsksForANewOne) {
  // The server now accepts only OTHER1, so the fixture's AB3C7Z is refused. The one event must be
  // the login request, with no account event beside it.
  srv.set_valid_key("OTHER1");
  refresh_account(cfg(), q, dir.file("config.json"));
  const auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "login");
  EXPECT_EQ(events[0].payload, "Ключ больше не действует — возможно, его сменили в боте. Введите новый.");
}

TEST_F(Hosted, RefreshFailureOnlyLogs) {
  // A known balance is set first so that the last check can tell "kept" from "never set". A 500
  // says nothing about the key, so the user is not asked to log in.
  ACCOUNT.set_balance(7);
  srv.push("/me", Reply::text(500, ""));
  refresh_account(cfg(), q, dir.file("config.json"));
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(logs.has("Орвик: не удалось проверить ключ: Сервер Орвика ответил 500")) << logs.dump();
  EXPECT_EQ(ACCOUNT.balance(), 7);
}

TEST_F(Hosted, SignOutKeepsTheRules) {
  // All four parts are filled so that the checks show which ones signing out clears: balance, name
  // and today go, the rules stay.
  ACCOUNT.set_from_me({{"balance", 3}, {"name", "A"}, {"today", json::object()}, {"rules", {{"task", 1}}}});
  ACCOUNT.sign_out();
  const Account a = ACCOUNT.get();
  EXPECT_EQ(a.balance, std::nullopt);
  EXPECT_EQ(a.name, "");
  EXPECT_TRUE(a.today.is_null());
  EXPECT_EQ(a.rules, (json{{"task", 1}}));
}

TEST_F(Hosted, WarmUpOfTheHostedService) {
  run_warm_up(cfg(), q);
  EXPECT_EQ(srv.requests_to("/me").size(), 1u);
  EXPECT_EQ(drain().at(0).kind, "account");
  // The first warm-up's request is forgotten here, so the emptiness check below speaks only of the
  // run without a key.
  srv.clear_requests();
  run_warm_up(cfg({{"orvik_key", ""}}), q);
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(drain().empty());
}

// ---- own server: model list, diagnosis, warm-up ----------------------------------------------

ConfigPtr own(const ModelServer& srv, const json& extra = json::object()) {
  // No api_key is set here, so requests carry no Authorization header unless a test adds a key.
  json m = {{"provider", "custom"}, {"api_base", srv.url("/v1")}, {"model", "qwen2.5:7b"}, {"retries", 0}};
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return std::make_shared<Config>(m);
}

TEST_F(Hosted, ModelListFromOllamaAndFromOpenAiServers) {
  // The names are given out of order to show that the list comes back sorted. The request goes to
  // /api/tags at the server root although api_base ends in /v1.
  srv.set_tags(json::array({{{"name", "zeta:1b"}}, {{"name", "alpha:latest"}}}));
  EXPECT_EQ(list_models(*own(srv, {{"api_type", "ollama"}, {"api_key", "k"}})),
            (std::vector<std::string>{"alpha:latest", "zeta:1b"}));
  EXPECT_EQ(srv.requests().back().path, "/api/tags");
  EXPECT_EQ(srv.requests().back().header("Authorization"), "Bearer k");

  // The "models/" prefix is dropped from an id, and entries with an empty or absent id are
  // skipped, so four entries yield two names.
  srv.set_models(json::array({{{"id", "models/gemini-pro"}}, {{"id", "b"}}, {{"id", ""}}, {{"object", "model"}}}));
  EXPECT_EQ(list_models(*own(srv, {{"api_type", "chat"}})), (std::vector<std::string>{"b", "gemini-pro"}));
  EXPECT_EQ(srv.requests().back().path, "/v1/models");
  EXPECT_FALSE(srv.requests().back().has_header("Authorization"));

  // A refused listing must reach the caller as an HttpError with its status, not as an empty list.
  srv.push("/models", Reply::error(401, "no key"));
  try {
    list_models(*own(srv, {{"api_type", "chat"}}));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.failure(), HttpFailure::Status);
    EXPECT_EQ(e.status(), 401);
  }
}

TEST_F(Hosted, OpenRouterListThroughAProxy) {
  test::Socks5Proxy proxy;
  srv.set_models(json::array({{{"id", "x/paid"}, {"pricing", {{"prompt", "1"}, {"completion", "1"}}}},
                              {{"id", "y/one:free"}},
                              {{"id", "a/two:free"}},
                              {{"id", "openrouter/auto"}}}));
  const std::string base = "http://openrouter.ai:" + std::to_string(srv.port()) + "/api/v1";
  // "openrouter/free" comes first although the server did not list it. Then come the ":free"
  // models and after them the rest, each group in alphabetical order.
  EXPECT_EQ(list_models(*own(srv, {{"api_base", base}, {"proxy", proxy.url()}})),
            (std::vector<std::string>{"openrouter/free", "a/two:free", "y/one:free", "openrouter/auto", "x/paid"}));
  // The proxy is handed the host name itself, not an address resolved on this machine.
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{"openrouter.ai:" + std::to_string(srv.port())}));
}

TEST_F(Hosted, OllamaDiagnosis) {
  constexpr long long G = 1073741824LL;
  srv.set_tags(json::array({{{"name", "qwen2.5:7b"}}, {{"name", "llama3:latest"}}}));
  // 6 * G in memory with 2 * G of it on the GPU prints as 6.0 and 2.0, and a model that is only
  // partly on the GPU brings the CPU warning.
  srv.set_ps(json::array({{{"name", "qwen2.5:7b"}, {"size", 6 * G}, {"size_vram", 2 * G}}}));
  ollama_check(*own(srv, {{"api_type", "ollama"}, {"model", "mistral"}}));
  const auto lines = logs.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Ollama отвечает. Скачанные модели: qwen2.5:7b, llama3:latest",
                       "✗ Модели mistral нет в Ollama. Выполните: ollama pull mistral",
                       "  в памяти: qwen2.5:7b — 6.0 ГБ, из них на GPU 2.0 ГБ  ⚠ модель работает на CPU — будет медленно"}));
  test::LogCapture more;
  // A model named without a tag matches its ":latest" entry, so "llama3" is found as
  // "llama3:latest". The fresh capture keeps the earlier complaint about mistral out of this
  // check.
  ollama_check(*own(srv, {{"api_type", "ollama"}, {"model", "llama3"}}));
  EXPECT_FALSE(more.has_prefix("✗ Модели"));

  test::LogCapture down;
  ollama_check(*own(srv, {{"api_type", "ollama"}, {"api_base", test::refused_url() + "/v1"}}));
  // When the server cannot be reached, the diagnosis ends after this one line.
  EXPECT_EQ(down.lines().size(), 1u);
  EXPECT_TRUE(down.has_prefix("✗ Ollama недоступна по http://127.0.0.1:")) << down.dump();
  EXPECT_NE(down.dump().find(": ConnectionError. Запущено ли приложение Ollama?"), std::string::npos);

  test::LogCapture other;
  // extra_params is written without outer braces, yet the log shows it as a complete JSON object.
  ollama_check(*own(srv, {{"api_type", "chat"}, {"model", "m"}, {"extra_params", "\"top_p\": 1"}}));
  EXPECT_EQ(other.lines(), (std::vector<std::string>{"API: " + srv.url("/v1") + " (chat), модель m, доп. параметры {\"top_p\":1}"}));
}

TEST_F(Hosted, WarmUpOfAnOwnServer) {
  run_warm_up(own(srv, {{"api_type", "ollama"}}), q);
  const auto chats = srv.requests_to("/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].json_body()["messages"], json::array({{{"role", "user"}, {"content", "ок"}}}));
  // The warm-up asks for a single token: the point is to have the model loaded, not to get an
  // answer.
  EXPECT_EQ(chats[0].json_body()["options"]["num_predict"], 1);
  EXPECT_FALSE(chats[0].json_body().contains("format"));
  EXPECT_EQ(srv.requests_to("/api/tags").size(), 2u);  // diagnosed before and after loading
  EXPECT_TRUE(logs.has("Прогрев: загружаю модель в память…"));
  EXPECT_TRUE(logs.has_prefix("Прогрев готов за ")) << logs.dump();

  test::LogCapture fail;
  srv.push("/chat/completions", Reply::text(404, "no such model"));
  run_warm_up(own(srv, {{"api_type", "chat"}}), q);
  EXPECT_TRUE(fail.has("Прогрев не удался: HTTP 404: no such model")) << fail.dump();
  // Nothing has drained the queue earlier in this test, so this covers both runs: neither the
  // successful warm-up nor the failed one posts an event.
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace orvik

// Uses a store of its own instead of the global ACCOUNT, so it needs no fixture. A balance that
// does not fit long long must stay unknown, since converting an out-of-range double to an integer
// is undefined in C++. 18446744073709551615 is 2^64 - 1 and too large, while 9223372036854775807
// is the largest long long and is kept. The fraction of 12.9 is cut off, and negative balances are
// accepted.
TEST(AccountRecord, BalanceOutOfRangeStaysUnknown) {
  struct Case {
    const char* body;
    std::optional<long long> balance;
  } cases[] = {
      {R"({"balance": 1e300})", std::nullopt},          {R"({"balance": -1e300})", std::nullopt},
      {R"({"balance": 18446744073709551615})", std::nullopt}, {R"({"balance": 12.9})", 12},
      {R"({"balance": -3})", -3},                       {R"({"balance": 9223372036854775807})", 9223372036854775807LL},
  };
  for (const auto& c : cases) {
    orvik::AccountStore store;
    store.set_from_me(orvik::json::parse(c.body));
    EXPECT_EQ(store.balance(), c.balance) << c.body;
  }
}
