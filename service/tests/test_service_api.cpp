// The real orvik-service process on 127.0.0.1 in front of a fake model server of each protocol:
// every call and status, conversion both ways with an image, charging and refunds, the attempt
// limit, shutdown on SIGTERM, and a crash in the middle of a request.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "model/http.h"
#include "model/protocol.h"
#include "support.h"

using orvik::json;
using svctest::FakeUpstream;
using svctest::Service;

namespace {

const std::string kImage = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
const std::string kUpstreamKey = "sk-upstream-secret-7d1f";

orvik::HttpResponse call(const std::string& method, const std::string& url, const std::string& key,
                         const std::optional<json>& body = std::nullopt) {
  orvik::HttpRequest r;
  r.method = method;
  r.url = url;
  if (!key.empty()) r.headers.push_back({"Authorization", "Bearer " + key});
  if (body) {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = orvik::json_wire(*body);
  }
  r.read_timeout = 30;
  return orvik::http_request(r);
}

// What the program sends: its chat or Responses body with model "orvik".
json program_body(const std::string& proto, const std::string& text, bool image = false) {
  if (proto == "responses") {
    json content = json::array({{{"type", "input_text"}, {"text", text}}});
    if (image) content.push_back({{"type", "input_image"}, {"image_url", kImage}});
    return {{"model", "orvik"},
            {"input", {{{"role", "user"}, {"content", content}}}},
            {"max_output_tokens", 2000},
            {"text", {{"format", {{"type", "json_object"}}}}}};
  }
  json content = json::array({{{"type", "text"}, {"text", text}}});
  if (image) content.push_back({{"type", "image_url"}, {"image_url", {{"url", kImage}}}});
  return {{"model", "orvik"},
          {"messages", {{{"role", "user"}, {"content", content}}}},
          {"temperature", 0},
          {"max_tokens", 300},
          {"response_format", {{"type", "json_object"}}}};
}

std::string path_of(const std::string& proto) { return proto == "responses" ? "/api/solver/v1/responses" : "/api/solver/v1/chat/completions"; }

std::string error_message(const orvik::HttpResponse& r) { return orvik::service_error_message(r.body); }

class ServiceTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env_for(const FakeUpstream& up, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"ORVIK_SERVICE_STORE", dir_.file("orvik.db")},
                                              {"ORVIK_SERVICE_UPSTREAM_URL", up.url()},
                                              {"ORVIK_SERVICE_UPSTREAM_PROTOCOL", up.protocol},
                                              {"ORVIK_SERVICE_UPSTREAM_MODEL", "fake-model"},
                                              {"ORVIK_SERVICE_UPSTREAM_KEY", kUpstreamKey},
                                              {"ORVIK_SERVICE_UPSTREAM_TIMEOUT", "3"}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }
  json make_key(const std::map<std::string, std::string>& env, long long balance, const std::string& name = "Тест") {
    return json::parse(svctest::admin(env, {"create", "--name", name, "--balance", std::to_string(balance)}));
  }
  long long balance_of(const std::map<std::string, std::string>& env, const std::string& key) {
    return json::parse(svctest::admin(env, {"show"}, key + "\n"))["balance"].get<long long>();
  }
  svctest::TempDir dir_;
};

}  // namespace

// Each protocol the program may speak, to each upstream protocol, with an image: the model
// server gets the image in its own form and our key, and the program's own reader reads the answer.
TEST_F(ServiceTest, ConvertsBothWaysWithAnImage) {
  for (const std::string up_proto : {"chat", "responses", "ollama"}) {
    FakeUpstream up(up_proto, dir_.path(), 0, kUpstreamKey);
    auto env = env_for(up);
    Service svc(env, dir_.path(), "svc-" + up_proto);
    const std::string key = make_key(env, 10)["key"];
    for (const std::string proto : {"chat", "responses"}) {
      SCOPED_TRACE(proto + " → " + up_proto);
      const auto before = up.records().size();
      const auto r = call("POST", svc.base() + path_of(proto), key, program_body(proto, "Вопрос про мотивацию", true));
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.header("Content-Type").rfind("application/json", 0), 0u);
      // The answer is one the program reads, naming what the model received.
      const json echo = orvik::parse_json(orvik::answer_text(proto, json::parse(r.body)));
      EXPECT_EQ(echo["echo"], "Вопрос про мотивацию");
      ASSERT_EQ(echo["images"].size(), 1u);
      EXPECT_EQ(echo["images"][0], up_proto == "ollama" ? "/9j/4AAQSkZJRgABAQ==" : kImage);
      // What went upstream.
      const auto recs = up.records();
      ASSERT_EQ(recs.size(), before + 1);
      const json rec = json::parse(recs.back());
      EXPECT_EQ(rec["authorization"], "Bearer " + kUpstreamKey);
      EXPECT_EQ(rec["body"]["model"], "fake-model");
      if (up_proto == "ollama") EXPECT_EQ(rec["body"]["format"], "json");
      if (up_proto == "chat") EXPECT_EQ(rec["body"]["response_format"]["type"], "json_object");
      if (up_proto == "responses") EXPECT_EQ(rec["body"]["text"]["format"]["type"], "json_object");
    }
    EXPECT_EQ(balance_of(env, key), 8);
    // Neither the program's key nor the upstream key reaches the log.
    EXPECT_EQ(svc.log().find(key), std::string::npos);
    EXPECT_EQ(svc.log().find(kUpstreamKey), std::string::npos);
  }
}

// Every route and status with its Russian error body; X-Orvik-Balance wherever the key is known.
TEST_F(ServiceTest, CallsAndStatuses) {
  FakeUpstream up("chat", dir_.path());
  auto env = env_for(up, {{"ORVIK_SERVICE_MAX_BODY_BYTES", "65536"}});
  Service svc(env, dir_.path());
  const std::string key = make_key(env, 3, "Мария")["key"];
  const std::string empty = make_key(env, 0)["key"];

  auto me = call("GET", svc.base() + "/api/solver/me", key);
  ASSERT_EQ(me.status, 200);
  const json a = json::parse(me.body);
  EXPECT_EQ(a["balance"], 3);
  EXPECT_EQ(a["name"], "Мария");
  EXPECT_EQ(a["api"], "responses");
  for (const char* src : {"trainer", "site", "chat"}) {
    EXPECT_TRUE(a["today"][src]["got"].is_number_integer()) << src;
    EXPECT_TRUE(a["today"][src]["cap"].is_number_integer()) << src;
  }
  for (const char* r : {"task", "site_reward", "site_minutes", "rep"}) EXPECT_TRUE(a["rules"][r].is_number_integer()) << r;
  EXPECT_EQ(me.header("X-Orvik-Balance"), "3");

  struct Case {
    std::string method, path, key;
    std::optional<json> body;
    long status;
    std::string balance;  // "" = no header
  };
  const std::string big(70000, 'x');
  const Case cases[] = {
      {"GET", "/healthz", "", std::nullopt, 200, ""},
      {"GET", "/api/solver/me", "", std::nullopt, 401, ""},
      {"GET", "/api/solver/me", "ZZZZZZ", std::nullopt, 401, ""},
      {"POST", "/api/solver/v1/chat/completions", "", program_body("chat", "q"), 401, ""},
      {"POST", "/api/solver/v1/responses", empty, program_body("responses", "q"), 402, "0"},
      {"POST", "/api/solver/v1/chat/completions", key, json{{"model", "gpt-4o"}, {"messages", {{{"role", "user"}, {"content", "q"}}}}}, 400, ""},
      {"POST", "/api/solver/v1/chat/completions", key, program_body("chat", big), 413, ""},
      {"GET", "/api/solver/v1/responses", key, std::nullopt, 405, ""},
      {"GET", "/api/solver/v2/other", key, std::nullopt, 404, ""},
      {"POST", "/api/solver/v1/chat/completions", key, program_body("chat", "FAULT:500"), 502, "3"},
      {"POST", "/api/solver/v1/chat/completions", key, program_body("chat", "q"), 200, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " → " + std::to_string(c.status));
    const auto r = call(c.method, svc.base() + c.path, c.key, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.header("X-Orvik-Balance"), c.balance);
    if (c.status >= 400) {
      const std::string msg = error_message(r);
      EXPECT_FALSE(msg.empty()) << r.body;
      EXPECT_NE(msg.find_first_of("\xD0\xD1"), std::string::npos) << "Russian: " << msg;  // Cyrillic lead bytes
    }
  }
  auto m = call("GET", svc.base() + "/metrics", "");
  ASSERT_EQ(m.status, 200);
  EXPECT_NE(m.body.find("orvik_requests_total{route=\"chat\",status=\"502\"} 1"), std::string::npos) << m.body;
  EXPECT_NE(m.body.find("orvik_requests_total{route=\"responses\",status=\"402\"} 1"), std::string::npos);
  // The charge is written once the answer is out, just after the client has it.
  for (int i = 0; i < 100 && m.body.find("orvik_charges_total 1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m = call("GET", svc.base() + "/metrics", "");
  }
  EXPECT_NE(m.body.find("orvik_charges_total 1"), std::string::npos);
  EXPECT_NE(m.body.find("orvik_refunds_total 1"), std::string::npos);
  EXPECT_NE(m.body.find("orvik_upstream_seconds_count 2"), std::string::npos);
  // One log line per request.
  std::istringstream log(svc.log());
  int lines = 0;
  for (std::string l; std::getline(log, l);)
    if (l.find(" /api/solver/") != std::string::npos || l.find(" /healthz ") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1 + static_cast<int>(std::size(cases)));  // the first /me, then every case
}

// Model failures of every kind: 502, the request given back, and 402 never reaches the model.
TEST_F(ServiceTest, UpstreamFailuresAreNotCharged) {
  for (const std::string up_proto : {"chat", "responses", "ollama"}) {
    FakeUpstream up(up_proto, dir_.path());
    auto env = env_for(up, {{"ORVIK_SERVICE_UPSTREAM_TIMEOUT", "1"}, {"ORVIK_SERVICE_MAX_BODY_BYTES", "65536"}});
    Service svc(env, dir_.path(), "svc-" + up_proto);
    const std::string key = make_key(env, 2)["key"];
    for (const std::string fault : {"FAULT:500", "FAULT:hang", "FAULT:close", "FAULT:garbage", "FAULT:empty", "FAULT:big"}) {
      SCOPED_TRACE(up_proto + " " + fault);
      const auto r = call("POST", svc.base() + path_of("responses"), key, program_body("responses", fault));
      EXPECT_EQ(r.status, 502) << r.body;
      EXPECT_EQ(r.header("X-Orvik-Balance"), "2");
      EXPECT_NE(error_message(r).find("не списан"), std::string::npos) << r.body;
    }
    EXPECT_EQ(balance_of(env, key), 2);
    // A model that refuses the JSON-answer field is asked again without it; charged once.
    // (Ollama takes its "format" field; there the request is a plain one.)
    const auto fb = call("POST", svc.base() + path_of("chat"), key,
                         program_body("chat", up_proto == "ollama" ? "q" : "FAULT:noformat"));
    EXPECT_EQ(fb.status, 200) << fb.body;
    EXPECT_EQ(fb.header("X-Orvik-Balance"), "1");
    ASSERT_EQ(call("POST", svc.base() + path_of("chat"), key, program_body("chat", "q")).status, 200);
    const auto seen = up.records().size();
    const auto r402 = call("POST", svc.base() + path_of("chat"), key, program_body("chat", "q"));
    EXPECT_EQ(r402.status, 402);
    EXPECT_EQ(up.records().size(), seen) << "402 comes before any model call";
    EXPECT_EQ(balance_of(env, key), 0);
  }
}

// Connections to the model server are kept for the next calls. When the model server restarts,
// every kept one is dead: the next call still gets its answer on a new connection, charged once.
TEST_F(ServiceTest, ModelServerRestartBetweenCalls) {
  std::optional<FakeUpstream> up(std::in_place, "chat", dir_.path());
  const int port = up->port;
  auto env = env_for(*up);
  Service svc(env, dir_.path());
  const std::string key = make_key(env, 5)["key"];
  std::vector<std::future<long>> first;  // several at once, so that several connections are kept
  for (int i = 0; i < 4; ++i)
    first.push_back(std::async(std::launch::async, [&] {
      return call("POST", svc.base() + path_of("chat"), key, program_body("chat", "q")).status;
    }));
  for (auto& f : first) EXPECT_EQ(f.get(), 200);
  const size_t seen = up->records().size();  // both servers record into the same file
  up.reset();
  up.emplace("chat", dir_.path(), 0, kUpstreamKey, port);
  const auto r = call("POST", svc.base() + path_of("chat"), key, program_body("chat", "после перезапуска"));
  EXPECT_EQ(r.status, 200) << r.body << svc.log();
  EXPECT_EQ(r.header("X-Orvik-Balance"), "0");
  EXPECT_EQ(up->records().size(), seen + 1) << "the new server got the call once";
}

TEST_F(ServiceTest, RepeatedBadKeysGet429EvenForAGoodKey) {
  FakeUpstream up("chat", dir_.path());
  auto env = env_for(up, {{"ORVIK_SERVICE_AUTH_FAIL_LIMIT", "3"}});
  Service svc(env, dir_.path());
  const std::string key = make_key(env, 5)["key"];
  for (const std::string bad : {"AAAAAA", "BBBBBB", "not-a-key"})
    EXPECT_EQ(call("GET", svc.base() + "/api/solver/me", bad).status, 401);
  const auto r = call("GET", svc.base() + "/api/solver/me", key);
  EXPECT_EQ(r.status, 429);
  EXPECT_NE(error_message(r).find("Слишком много попыток"), std::string::npos);
  EXPECT_EQ(call("POST", svc.base() + path_of("chat"), key, program_body("chat", "q")).status, 429);
  EXPECT_EQ(balance_of(env, key), 5);
}

TEST_F(ServiceTest, AdminCommandsShowInTheAccount) {
  FakeUpstream up("chat", dir_.path());
  auto env = env_for(up);
  Service svc(env, dir_.path());
  const json k = make_key(env, 1, "Ольга");
  const std::string key = k["key"];
  const std::string id = std::to_string(k["id"].get<long long>());
  EXPECT_EQ(json::parse(svctest::admin(env, {"grant", "4", "--id", id}))["balance"], 5);
  int status = 0;
  svctest::admin(env, {"take", "9"}, key + "\n", &status);
  EXPECT_NE(status, 0) << "never below zero";
  EXPECT_EQ(json::parse(svctest::admin(env, {"take", "2"}, key + "\n"))["balance"], 3);
  svctest::admin(env, {"rules", "task=5", "cap_site=7"});
  EXPECT_EQ(json::parse(svctest::admin(env, {"earn", "site", "9", "--id", id}))["credited"], 7);
  svctest::admin(env, {"rules", "bogus=1"}, "", &status);
  EXPECT_NE(status, 0);
  auto me = json::parse(call("GET", svc.base() + "/api/solver/me", key).body);
  EXPECT_EQ(me["balance"], 10);
  EXPECT_EQ(me["rules"]["task"], 5);
  EXPECT_EQ(me["today"]["site"], (json{{"got", 7}, {"cap", 7}}));
  svctest::admin(env, {"block", "--id", id});
  const auto blocked = call("POST", svc.base() + path_of("chat"), key, program_body("chat", "q"));
  EXPECT_EQ(blocked.status, 401);
  EXPECT_NE(error_message(blocked).find("заблокирован"), std::string::npos);
  svctest::admin(env, {"unblock", "--id", id});
  EXPECT_EQ(call("POST", svc.base() + path_of("chat"), key, program_body("chat", "q")).status, 200);
  // The created key is six characters of the alphabet.
  EXPECT_EQ(key.size(), 6u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);
}

// SIGTERM while a slow answer is on its way: the answer is delivered and charged, then the
// process ends with status 0.
TEST_F(ServiceTest, SigtermFinishesRequestsInFlight) {
  FakeUpstream up("responses", dir_.path(), 1500);
  auto env = env_for(up);
  Service svc(env, dir_.path());
  const std::string key = make_key(env, 2)["key"];
  auto pending = std::async(std::launch::async, [&] {
    return call("POST", svc.base() + path_of("chat"), key, program_body("chat", "медленно"));
  });
  while (up.records().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  svc.proc->signal(SIGTERM);
  const auto r = pending.get();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(svc.proc->wait(), 0);
  EXPECT_EQ(balance_of(env, key), 1);
  EXPECT_THROW(call("GET", svc.base() + "/healthz", ""), orvik::HttpError) << "no longer listening";
}

// SIGTERM while connections keep arriving: the listener closes without a failed accept and
// without a handler throwing. The race it guards against shows in about one round in ten, so
// the rounds are many.
TEST_F(ServiceTest, SigtermWhileConnectionsArrive) {
  FakeUpstream up("chat", dir_.path());
  for (int round = 0; round < 30; ++round) {
    Service svc(env_for(up), dir_.path(), "round" + std::to_string(round));
    std::atomic<bool> stop{false};
    std::thread client([&] {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(svc.port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!stop) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!ok) break;  // no longer listening
      }
    });
    svc.proc->signal(SIGTERM);
    const int status = svc.proc->wait();
    stop = true;
    client.join();
    EXPECT_EQ(status, 0) << svc.log();
    EXPECT_EQ(svc.log().find("✗ accept"), std::string::npos) << svc.log();
    EXPECT_EQ(svc.log().find("ошибка в обработчике"), std::string::npos) << svc.log();
  }
}

// kill -9 while the model is answering: nothing was delivered, so after a restart the reserved
// request is back on the balance.
TEST_F(ServiceTest, CrashMidRequestNeverCharges) {
  FakeUpstream up("chat", dir_.path());
  auto env = env_for(up, {{"ORVIK_SERVICE_UPSTREAM_TIMEOUT", "30"}, {"ORVIK_SERVICE_HOLD_STALE_SECONDS", "1"}});
  const std::string key = make_key(env, 3)["key"];
  {
    Service svc(env, dir_.path(), "first");
    auto pending = std::async(std::launch::async, [&] {
      try {
        return call("POST", svc.base() + path_of("chat"), key, program_body("chat", "FAULT:hang")).status;
      } catch (const orvik::HttpError&) {
        return 0L;
      }
    });
    while (up.records().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(balance_of(env, key), 2) << "reserved while the model works";
    svc.proc->signal(SIGKILL);
    svc.proc->wait();
    EXPECT_EQ(pending.get(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the dead instance's mark goes stale
  Service again(env, dir_.path(), "second");
  EXPECT_NE(again.log().find("возвращено запросов"), std::string::npos) << again.log();
  EXPECT_EQ(balance_of(env, key), 3);
}

TEST_F(ServiceTest, ConfigFileMustBeOwnerOnly) {
  const std::string cfg = dir_.file("config.json");
  std::ofstream(cfg) << R"({"listen": "127.0.0.1:0", "store": ")" << dir_.file("c.db") << R"(", "upstream_key": "sk-x"})";
  ::chmod(cfg.c_str(), 0644);
  std::string out, err;
  EXPECT_NE(svctest::run({ORVIK_SERVICE_BINARY, "--config", cfg, "admin", "rules"}, {}, &out, "", &err), 0);
  EXPECT_NE(err.find("chmod 600"), std::string::npos) << err;
  ::chmod(cfg.c_str(), 0600);
  EXPECT_EQ(svctest::run({ORVIK_SERVICE_BINARY, "--config", cfg, "admin", "rules"}, {}, &out, "", &err), 0) << err;
  EXPECT_EQ(svctest::run({ORVIK_SERVICE_BINARY, "--upstream-key", "sk-x"}, {}, &out, "", &err), 2)
      << "no settings on the command line";
}
