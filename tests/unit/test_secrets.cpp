// Secrets stay secret: a whole session (warm-up, solves that succeed and solves that fail, with a
// proxy that carries a user name and password) leaves no key or password in the log or in any text
// shown to the user, and the files that hold them are readable by their owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <cstdlib>

#include "app/config.h"
#include "app/paths.h"
#include "model/account.h"
#include "model/chat.h"
#include "model/hosted.h"
#include "solve/solver.h"
#include "support/fake_clock.h"
#include "support/model_server.h"
#include "support/offscreen.h"
#include "support/quiz.h"
#include "support/temp_dir.h"

using namespace orvik;
using namespace orvik::test;

namespace {

const char* kApiKey = "sk-apikey-Zq81xWv";
const char* kOrvikKey = "ORVKEY7Q2P";
const char* kProxyPassword = "Pr0xyPa55w0rd";

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace

TEST(Secrets, NeverInTheLogOrStatusTextsAndFilesAreOwnerOnly) {
  test::offscreen_gui();
  set_pacer(Pacer{std::make_shared<test::NoWaitClock>(), [] { return 0.0; }});
  TempDir home;
  ::setenv("ORVIK_SOLVER_HOME", home.path().c_str(), 1);
  init_paths();
  ModelServer server;
  const Quiz quiz;
  server.set_answer_fn([&quiz](const Request& r) { return model_reply_for(r, quiz); });
  const RenderedQuiz shot = render_quiz(quiz);
  // The proxy port refuses: every request through it fails, with the proxy's address in the error.
  const std::string refused = refused_url();
  const std::string proxy = "http://alice:" + std::string(kProxyPassword) + "@" + refused.substr(7);
  write_file(home.file("config.json"),
             json{{"provider", "custom"}, {"api_base", server.url("/v1")}, {"api_type", "chat"}, {"model", "test"},
                  {"api_key", kApiKey}, {"orvik_key", kOrvikKey}, {"orvik_api", server.url("/api/solver/v1")},
                  {"proxy", proxy}, {"retries", 1}, {"timeout", 3}, {"use_knowledge", false}}
                 .dump());
  const ConfigPtr cfg = load_cfg();
  const auto q = std::make_shared<UiQueue>();
  SolverEnv env;
  env.grab = [&shot](long long) { return Capture{shot.image, Monitor{0, 0, 1000, 420}, 1.0}; };
  env.pointer = [&shot]() -> PointerPos {
    return std::make_pair(shot.question_rect.center().x() * 1.0, shot.question_rect.center().y() * 1.0);
  };
  env.start_loader = false;
  Solver solver(cfg, q, env);
  solver.load_knowledge();

  // Through the broken proxy: warm-up and a solve fail.
  run_warm_up(cfg, q);
  solver.solve_now();
  // Hosted warm-up through the proxy as well.
  auto hosted = std::make_shared<Config>(cfg->snapshot());
  hosted->set("provider", "orvik");
  run_warm_up(hosted, q);
  // Direct: a rejected key, a server error, a success, and a retraction.
  cfg->set("proxy", "");
  server.push("/chat/completions", Reply::error(401, "Incorrect API key provided"));
  solver.solve_now();
  server.push("/chat/completions", Reply::error(500, "boom"));
  server.push("/chat/completions", Reply::reset_mid_body());
  solver.solve_now();
  solver.solve_now();
  solver.mark_wrong();
  cfg->set("proxy", proxy);
  cfg->save();

  std::string shown;
  while (auto e = q->try_take()) shown += e->kind + ": " + e->payload.dump() + "\n";
  const std::string log = read_file(home.file("orvik_solver.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_FALSE(server.requests_to("/chat/completions").empty());  // the direct solves reached the model
  for (const char* secret : {kApiKey, kOrvikKey, kProxyPassword}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " shown:\n" << shown;
  }
  EXPECT_EQ(mode_of(home.file("config.json")), 0600u);
  EXPECT_EQ(mode_of(home.file("learned.json")), 0600u);
  set_pacer(real_pacer());
}
