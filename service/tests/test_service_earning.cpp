// Earning calls of the real orvik-service process: trainer credits from the training site (secret,
// idempotence, cap), presence reports of the site page (rate limit, no double counting, reward after
// the shortened minutes), the page itself, and /me showing the real figures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "model/http.h"
#include "support.h"

using orvik::json;
using svctest::Service;

namespace {

// Drives the service over real HTTP to check how a key earns requests. A test starts a Service
// from env(), creates a key through the admin call on the same store, then posts trainer credits
// or presence beats and reads the resulting balance and daily figures back from /me. Expected
// amounts follow from the rules, caps and shortened timings in env(), so changing a value there
// means reworking the numbers in the tests. store_ has to be set before the first env() call,
// because the service and the admin call both take the store from it.
const std::string kSecret = "trainer-shared-secret-5f2a";

// Returns error statuses as ordinary responses, which is what lets the tests compare 401, 403 and
// 405. The body argument is used for POST only and is dropped for other methods.
orvik::HttpResponse request(const std::string& method, const std::string& url, const orvik::HeaderList& headers,
                            const std::string& body = "") {
  orvik::HttpRequest r;
  r.method = method;
  r.url = url;
  r.headers = headers;
  if (method == "POST") {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body;
  }
  r.read_timeout = 30;
  return orvik::http_request(r);
}

// googletest builds a new fixture object for each test, so the directory, store and daily totals
// start fresh and the caps of one test do not leak into another.
class EarningTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"ORVIK_SERVICE_STORE", store_.empty() ? dir_.file("orvik.db") : store_},
                                            {"ORVIK_SERVICE_CREDIT_SECRET", kSecret},
                                            {"ORVIK_SERVICE_RULES", R"({"task": 3, "site_reward": 2, "site_minutes": 2})"},
                                            {"ORVIK_SERVICE_CAPS", R"({"trainer": 10, "site": 4})"},
                                            {"ORVIK_SERVICE_SITE_MINUTE_SECONDS", "1"},
                                            {"ORVIK_SERVICE_SITE_BEAT_SECONDS", "1"},
                                            {"ORVIK_SERVICE_AUTH_FAIL_LIMIT", "50"}};
    // An override replaces the whole variable. The rules and caps are JSON strings, so passing
    // {"site_minutes": 3} also removes task and site_reward from the setting instead of merging
    // with them.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // Tests call this while the Service is already running, so the key must become visible to it
  // through the shared store. It uses env() without a test's overrides.
  std::string make_key(long long balance) {
    return json::parse(svctest::admin(env(), {"create", "--name", "Тест", "--balance", std::to_string(balance)}))["key"];
  }
  // An empty secret means that no X-Orvik-Secret header is sent at all, which is a different case
  // from a wrong value.
  orvik::HttpResponse credit(const Service& svc, const json& body, const std::string& secret = kSecret) {
    orvik::HeaderList h;
    if (!secret.empty()) h.push_back({"X-Orvik-Secret", secret});
    return request("POST", svc.base() + "/api/solver/credit", h, body.dump());
  }
  json me(const Service& svc, const std::string& key) {
    const auto r = request("GET", svc.base() + "/api/solver/me", {{"Authorization", "Bearer " + key}});
    // EXPECT is used because ASSERT macros need a function returning void. After a failed status
    // the body is still parsed, and parsing throws if it is not JSON.
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  orvik::HttpResponse beat(const Service& svc, const std::string& key) {
    return request("POST", svc.base() + "/api/solver/site/beat", {{"Authorization", "Bearer " + key}}, "{}");
  }
  void trainer_credits();
  svctest::TempDir dir_;
  std::string store_;  // "": SQLite in dir_
};

TEST_F(EarningTest, TrainerCredits) { trainer_credits(); }

TEST_F(EarningTest, TrainerCreditsOnPostgres) {
  // pg is declared here so that it outlives the Service, which is a local of trainer_credits().
  svctest::Postgres pg;
  store_ = pg.fresh_database();
  trainer_credits();
}

// Shared by the SQLite and Postgres tests, so both stores must give identical figures. The steps
// build on one another: the key starts at 5 and the trainer total of the day grows through the
// whole function.
void EarningTest::trainer_credits() {
  Service svc(env(), dir_.path());
  const std::string key = make_key(5);

  // Refused without the right secret, whatever else the call says.
  const json good = {{"key", key}, {"source", "trainer"}, {"count", 1}, {"event_id", "e1"}};
  // No header, an unrelated word, the secret with one character added and the secret with its last
  // one cut off. The last two would catch a comparison that stops at the shorter string.
  for (const std::string& secret : std::vector<std::string>{"", "wrong", kSecret + "x", kSecret.substr(0, kSecret.size() - 1)}) {
    const auto r = credit(svc, good, secret);
    EXPECT_EQ(r.status, 403) << "secret «" << secret << "»";
  }
  EXPECT_EQ(me(svc, key)["balance"], 5);

  // Malformed calls.
  struct Bad {
    json body;
    int status;
  };
  // 400 is for a body that breaks the format: another source, a zero count, a count sent as a
  // string, no event_id, no owner. 404 is for a well-built call whose key or telegram_id is
  // unknown.
  const std::vector<Bad> bad = {
      {{{"key", key}, {"source", "site"}, {"count", 1}, {"event_id", "b1"}}, 400},
      {{{"key", key}, {"source", "trainer"}, {"count", 0}, {"event_id", "b2"}}, 400},
      {{{"key", key}, {"source", "trainer"}, {"count", "2"}, {"event_id", "b3"}}, 400},
      {{{"key", key}, {"source", "trainer"}, {"count", 1}}, 400},
      {{{"source", "trainer"}, {"count", 1}, {"event_id", "b5"}}, 400},
      {{{"key", "ZZZZZZ"}, {"source", "trainer"}, {"count", 1}, {"event_id", "b6"}}, 404},
      {{{"telegram_id", 424242}, {"source", "trainer"}, {"count", 1}, {"event_id", "b7"}}, 404},
  };
  for (const Bad& b : bad) EXPECT_EQ(credit(svc, b.body).status, b.status) << b.body.dump();

  // Credited `task` per task; a repeat of the event changes nothing.
  auto r = credit(svc, good);
  // One task at 3 gives 3, and 5 + 3 = 8. This also shows that the refused calls above did not use
  // up event e1.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["credited"], 3);
  EXPECT_EQ(json::parse(r.body)["balance"], 8);
  for (int i = 0; i < 2; ++i) {
    r = credit(svc, good);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["duplicate"], true);
    // A duplicate reports the amount credited the first time, not what this call added; the
    // balance staying at 8 proves that nothing was added.
    EXPECT_EQ(json::parse(r.body)["credited"], 3);
  }
  EXPECT_EQ(me(svc, key)["balance"], 8);

  // Up to the cap of 10 a day: 3 + 6 = 9, then 1 of the next 6, then nothing.
  const std::vector<std::pair<long long, long long>> steps = {{2, 6}, {2, 1}, {1, 0}};
  // e1 is taken, so the numbering goes on from e2. Reusing an id would return the duplicate answer
  // and spoil the cap arithmetic.
  int n = 2;
  for (const auto& [count, want] : steps) {
    r = credit(svc, {{"key", key}, {"source", "trainer"}, {"count", count}, {"event_id", "e" + std::to_string(n++)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["credited"], want);
  }
  const json m = me(svc, key);
  // 5 at the start plus the 10 that the cap allows: 3 + 6 + 1 + 0.
  EXPECT_EQ(m["balance"], 15);
  EXPECT_EQ(m["today"]["trainer"]["got"], 10);
  EXPECT_EQ(m["today"]["trainer"]["cap"], 10);
  EXPECT_EQ(m["rules"]["task"], 3);
  EXPECT_EQ(m["rules"]["site_minutes"], 2);

  // The secret stays out of the log.
  EXPECT_EQ(svc.log().find(kSecret), std::string::npos);
}

TEST_F(EarningTest, CreditsAreOffWithoutASecret) {
  Service svc(env({{"ORVIK_SERVICE_CREDIT_SECRET", ""}}), dir_.path());
  const std::string key = make_key(1);
  EXPECT_EQ(credit(svc, {{"key", key}, {"source", "trainer"}, {"count", 1}, {"event_id", "x"}}, "").status, 403);
  EXPECT_EQ(me(svc, key)["balance"], 1);
}

TEST_F(EarningTest, PresenceCountsRealTimeOnly) {
  Service svc(env(), dir_.path());
  const std::string key = make_key(0);
  EXPECT_EQ(beat(svc, "ZZZZZZ").status, 401);

  // The first report starts a stretch; reports faster than half a beat count nothing.
  const auto start = std::chrono::steady_clock::now();
  auto r = beat(svc, key);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["accepted"], true);
  EXPECT_EQ(json::parse(r.body)["need_ms"], 2000);  // 2 "minutes" of 1 s
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    r = beat(svc, key);
    ASSERT_EQ(r.status, 200);
    if (!json::parse(r.body)["accepted"].get<bool>()) ++refused;
  }
  const double flood = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Whatever got through counted at most the time that passed.
  EXPECT_LE(json::parse(r.body)["counted_ms"].get<long long>(), static_cast<long long>(flood * 1000) + 1);
  // Half a beat is 500 ms. Only a loop finished well within that must have all 40 reports refused;
  // on a slow machine some may rightly be accepted.
  if (flood < 0.4) EXPECT_EQ(refused, 40);

  // Reports every beat: after the shortened minutes, site_reward is credited; never more than the
  // time that really passed allows, and never past the cap of 4.
  const auto t0 = std::chrono::steady_clock::now();
  long long credited = 0;
  // The 40 seconds only stop a hanging test; two rewards of 2 need about 4 seconds.
  while (credited < 4 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(40)) {
    // One full beat is above the half-beat minimum and below the 2.5 beats that break a stretch.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    r = beat(svc, key);
    ASSERT_EQ(r.status, 200);
    credited += json::parse(r.body)["credited"].get<long long>();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The division is cut to whole periods of 2 seconds, each worth 2 requests: at 3.9 s at most
    // 2, at 5.3 s at most 4.
    EXPECT_LE(credited, 2 * static_cast<long long>(elapsed / 2.0));
  }
  EXPECT_EQ(credited, 4);
  const json m = me(svc, key);
  EXPECT_EQ(m["balance"], 4);
  EXPECT_EQ(m["today"]["site"]["got"], 4);
  EXPECT_EQ(m["today"]["site"]["cap"], 4);

  // At the cap, presence earns nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  r = beat(svc, key);
  EXPECT_EQ(json::parse(r.body)["credited"], 0);
  EXPECT_EQ(me(svc, key)["balance"], 4);
}

TEST_F(EarningTest, PresenceAfterASilenceStartsAfresh) {
  // Three minutes of 1 s need 3000 ms, more than the 2800 ms pause below. A gap counted by mistake
  // would therefore show up in counted_ms and not turn into a reward.
  Service svc(env({{"ORVIK_SERVICE_RULES", R"({"site_minutes": 3})"}}), dir_.path());
  const std::string key = make_key(0);
  ASSERT_EQ(beat(svc, key).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2800));  // longer than 2.5 beats: the page was hidden
  const json r = json::parse(beat(svc, key).body);
  EXPECT_EQ(r["accepted"], true);
  EXPECT_EQ(r["counted_ms"], 0);
}

TEST_F(EarningTest, ThePage) {
  Service svc(env({{"ORVIK_SERVICE_BOT_NAME", "OrvikTestBot"}}), dir_.path());
  const auto r = request("GET", svc.base() + "/solver", {});
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Type").find("text/html"), std::string::npos);
  // The figures come from env(): 3 per task, the trainer cap of 10, 2 per 2 minutes, and a beat of
  // 1 s written as 1000 ms.
  for (const char* part : {"<html lang=\"ru\"", "https://t.me/OrvikTestBot?start=solver", "+3 за каждую решённую задачу",
                           "до 10 в день", "+2 за каждые 2 мин", "базе ответов", "не доходят до сервиса",
                           "<label for=\"key\"", "aria-live", "data-beat-ms=\"1000\""})
    EXPECT_NE(r.body.find(part), std::string::npos) << part;
  EXPECT_EQ(request("POST", svc.base() + "/solver", {}, "{}").status, 405);
  // Sent without a key, yet the answer is 405 and not 401, so the wrong method is reported ahead
  // of the missing key.
  EXPECT_EQ(request("GET", svc.base() + "/api/solver/site/beat", {}).status, 405);
}

}  // namespace
