// Several chat calls on threads while another thread writes and saves the live configuration,
// and concurrent Ollama detection of one address. Meant to run clean under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/account.h"
#include "model/chat.h"
#include "model/hosted.h"
#include "model/settings.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::ModelServer;
using test::Reply;

// Runs chat calls, Ollama detection and an account refresh against a local test server while other
// threads use the same objects. The Config is shared through one pointer or reference, and ACCOUNT
// and the pacer are process-wide, so a test must join its threads before its locals go away.
// Results are checked after the joins: counts show lost or doubled work, and the saved file must
// still parse.
TEST(ModelThreads, ChatsWhileTheConfigurationIsWrittenAndSaved) {
  ModelServer srv;
  test::LogCapture logs;
  test::TempDir dir;
  set_pacer({std::make_shared<test::NoWaitClock>(), [] { return 0.0; }});
  srv.set_balance(5);
  // Every third model call first refuses the JSON format, so the fallback writes into the live
  // map from several threads at once.
  std::atomic<int> n{0};
  srv.set_handler([&](const test::Request& r) -> std::optional<Reply> {
    // The counter stands last in the condition, so only chat requests carrying response_format
    // advance it; counts 0, 3, 6 and so on are refused.
    if (r.path.find("/chat/completions") != std::string::npos && r.body.find("response_format") != std::string::npos &&
        n.fetch_add(1) % 3 == 0)
      return Reply::error(400, "response_format is not supported");
    return std::nullopt;
  });
  auto cfg = std::make_shared<Config>(json{{"provider", "custom"}, {"api_base", srv.url("/v1")}, {"api_type", "chat"},
                                           {"model", "m"}, {"retries", 2}, {"timeout", 10}});
  const json msgs = json::array({{{"role", "user"}, {"content", "q"}}});

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      cfg->set("mark_width", i);
      // Turns the JSON format back on after a fallback has switched it off in the shared map;
      // otherwise the refusals would soon stop.
      cfg->set("json_format", true);
      cfg->update(json{{"max_tokens", 100 + i % 5}, {"model", "m"}});
      cfg->save(dir.file("config.json"));
      (void)ACCOUNT.get();
    }
  });
  std::vector<std::thread> workers;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        if (chat(cfg, msgs, {}, true) == "{\"answer\": [1]}") ++ok;
      }
    });
  // Workers are joined before stop is set, so the writer keeps running until the last chat ends.
  for (auto& w : workers) w.join();
  stop = true;
  writer.join();
  // The pacer outlives this test, so the real one must be put back for later tests.
  set_pacer(real_pacer());
  // 4 threads × 6 calls = 24: a refused request must still end in a good answer.
  EXPECT_EQ(ok.load(), 24);
  EXPECT_EQ(ACCOUNT.balance(), 5);
  // The file always holds one whole state of the map.
  const json saved = json::parse(test::read_file(dir.file("config.json")));
  EXPECT_EQ(saved["api_base"], srv.url("/v1"));
}

TEST(ModelThreads, OneProbePerAddressUnderConcurrency) {
  ModelServer srv;
  test::LogCapture logs;
  const Config cfg(json{{"api_base", srv.url("/v1")}, {"provider", "custom"}});
  std::vector<std::thread> threads;
  std::atomic<int> yes{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (is_ollama(cfg)) ++yes;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(yes.load(), 6);
  // Six callers must share a single version request, and all of them must still get its result.
  EXPECT_EQ(srv.requests_to("/api/version").size(), 1u);
  EXPECT_EQ(logs.count_prefix(srv.url() + ": это Ollama"), 1u);
}

TEST(ModelThreads, AccountRefreshWhileTheInterfaceSaves) {
  ModelServer srv;
  test::LogCapture logs;
  test::TempDir dir;
  srv.set_me({{"balance", 3}, {"name", "A"}, {"api", "chat"}});
  auto cfg = std::make_shared<Config>(json{{"provider", "orvik"}, {"orvik_api", srv.url("/api/solver/v1")},
                                           {"orvik_key", "AAAAAA"}, {"orvik_proto", "responses"}});
  auto q = std::make_shared<UiQueue>();
  std::thread bg([&] { refresh_account(cfg, q, dir.file("config.json")); });
  for (int i = 0; i < 50; ++i) {
    cfg->set("monitor", i);
    cfg->save(dir.file("config.json"));
    (void)ACCOUNT.get().to_json();
  }
  // The thread uses locals by reference, and its changes may be checked only once it has finished.
  bg.join();
  // The protocol reported by the server must replace "responses" despite the competing writes and
  // saves.
  EXPECT_EQ(cfg->str("orvik_proto"), "chat");
  EXPECT_EQ(q->size(), 1u);
}

}  // namespace
}  // namespace orvik
