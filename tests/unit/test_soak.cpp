// Fault soak: the solver solving in a loop against a model server that misbehaves in every way it
// can, while the interface thread saves the configuration and retracts answers at random moments
// and another thread pesters the single-instance port. Short by default; set ORVIK_SOAK_SECONDS
// for a long run by hand.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "app/config.h"
#include "app/paths.h"
#include "app/single_instance.h"
#include "kb/answer_bank.h"
#include "model/http.h"
#include "model/chat.h"
#include "solve/solver.h"
#include "support/fake_clock.h"
#include "support/model_server.h"
#include "support/offscreen.h"
#include "support/process.h"
#include "support/quiz.h"
#include "support/temp_dir.h"

using namespace orvik;
using namespace orvik::test;
using SteadyClock = std::chrono::steady_clock;

namespace {

const Monitor kMon{0, 0, 1000, 420};

double soak_seconds() {
  const char* s = std::getenv("ORVIK_SOAK_SECONDS");
  return s && *s ? std::max(1.0, std::atof(s)) : 8.0;
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Junk, slow writers and clients that connect and never speak, until `stop`.
void hammer(int port, const std::atomic<bool>& stop) {
  std::mt19937 rng(7);
  std::vector<int> half_open;
  while (!stop.load()) {
    const int fd = connect_to(port);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    switch (rng() % 4) {
      case 0: {  // junk
        std::string junk(1 + rng() % 4000, '\0');
        for (auto& c : junk) c = static_cast<char>(rng());
        ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        ::close(fd);
        break;
      }
      case 1:  // slow: a byte at a time
        for (char c : std::string("show\n")) {
          ::send(fd, &c, 1, MSG_NOSIGNAL);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        ::close(fd);
        break;
      case 2:  // half-open: connected, silent, kept for a while
        half_open.push_back(fd);
        if (half_open.size() > 8) {
          ::close(half_open.front());
          half_open.erase(half_open.begin());
        }
        break;
      default:  // writes nothing, just hangs up
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        break;
    }
  }
  for (int fd : half_open) ::close(fd);
}

// A fault for the next model request, or none.
void push_fault(ModelServer& server, std::mt19937& rng, double timeout) {
  const std::string path = "/chat/completions";
  switch (rng() % 8) {
    case 0: server.push(path, Reply::stall(timeout + 1)); break;
    case 1: server.push(path, Reply::reset_mid_body()); break;
    case 2: server.push(path, Reply::error(500 + static_cast<int>(rng() % 4), "server fell over")); break;
    case 3: server.push(path, Reply::text(200, "{\"choices\": [ not json")); break;
    case 4: server.push(path, Reply::huge(default_max_body() + 4096)); break;
    case 5: server.push(path, Reply::json_reply(200, chat_completion_answer("no braces at all"))); break;
    default: break;  // a normal answer
  }
}

struct Pairs {
  std::set<std::pair<std::string, std::string>> set;
};

Pairs learned_in_bank(const AnswerBank& bank) {
  Pairs p;
  for (const auto& it : bank.items())
    if (it.src == SRC_LEARNED) p.set.emplace(it.q, it.a);
  return p;
}

}  // namespace

TEST(FaultSoak, SolverSurvivesFaultsRetractionsSavesAndPortJunk) {
  test::offscreen_gui();
  set_pacer(Pacer{std::make_shared<test::NoWaitClock>(), [] { return 0.0; }});
  TempDir home;
  ::setenv("ORVIK_SOLVER_HOME", home.path().c_str(), 1);
  init_paths();

  ModelServer server;
  const Quiz quiz;
  server.set_answer_fn([&quiz](const Request& r) { return model_reply_for(r, quiz); });
  const RenderedQuiz shot = render_quiz(quiz);
  const double timeout = 2;
  const std::string good_base = server.url("/v1");
  write_file(home.file("config.json"),
             json{{"provider", "custom"}, {"api_base", good_base}, {"api_type", "chat"}, {"model", "test"},
                  {"retries", 1}, {"timeout", timeout}, {"use_knowledge", false}}
                 .dump());
  const ConfigPtr cfg = load_cfg();
  const auto q = std::make_shared<UiQueue>();
  SolverEnv env;
  env.grab = [&shot](long long) { return Capture{shot.image, kMon, 1.0}; };
  env.pointer = [&shot]() -> PointerPos {
    return std::make_pair(shot.question_rect.center().x() * 1.0, shot.question_rect.center().y() * 1.0);
  };
  env.start_loader = false;
  Solver solver(cfg, q, env);
  solver.load_knowledge();

  const auto [lock, port] = lock_on_free_port();
  ASSERT_TRUE(lock.has_value()) << "no free loopback port for the instance lock";
  listen_pokes(*lock, q);

  const double seconds = soak_seconds();
  // A hung solve must fail the test, not stall the run.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds + 180);
    while (!finished.load() && SteadyClock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished.load()) {
      std::fprintf(stderr, "soak: hung\n");
      std::abort();
    }
  });

  std::atomic<bool> stop{false};
  std::atomic<bool> solving_done{false};
  std::thread port_hammer([&] { hammer(port, stop); });
  long rss_start = 0;
  std::thread worker([&] {
    std::mt19937 rng(11);
    const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; SteadyClock::now() < end; ++i) {
      push_fault(server, rng, timeout);
      solver.solve_now();
      q->post("soak_done", i);
      if (i == 1) rss_start = rss_kb();  // after the first solves allocated their lasting buffers
    }
    solving_done.store(true);
  });

  // The interface thread: poll ticks that drain the queue, configuration saves, retractions and
  // a model address that sometimes refuses.
  std::mt19937 rng(3);
  std::vector<Event> events;
  double worst_poll_ms = 0;
  long long saves = 0;
  bool refused = false;
  while (!solving_done.load()) {
    const auto t0 = SteadyClock::now();
    while (auto e = q->try_take()) events.push_back(std::move(*e));
    worst_poll_ms = std::max(worst_poll_ms, std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
    switch (rng() % 20) {
      case 0: solver.mark_wrong(); break;
      case 1:
      case 2:
        cfg->set("soak_saves", ++saves);
        cfg->save();
        break;
      case 3:
        refused = !refused;
        cfg->set("api_base", refused ? refused_url() + "/v1" : good_base);
        break;
      default: break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 40));
  }
  worker.join();
  stop.store(true);
  port_hammer.join();
  cfg->set("api_base", good_base);
  cfg->set("soak_saves", ++saves);
  cfg->save();
  while (auto e = q->try_take()) events.push_back(std::move(*e));
  const long rss_end = rss_kb();

  // The listener still answers a real wake-up after the junk (it waits out slow clients first).
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ::send(fd, "show\n", 5, MSG_NOSIGNAL);
  ::close(fd);
  bool woke = false;
  for (int i = 0; i < 300 && !woke; ++i) {
    while (auto e = q->try_take()) woke = woke || e->kind == "show_status";
    if (!woke) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  finished.store(true);
  watchdog.join();
  ::close(*lock);
  EXPECT_TRUE(woke);

  // Every solve ended with an answer or an error text.
  int solves = 0, answered = 0;
  bool ended = false;
  for (const auto& e : events) {
    if (e.kind == "answer") ended = true;
    if (e.kind == "status" && e.payload.get<std::string>().rfind("❌", 0) == 0) ended = true;
    if (e.kind == "login" || e.kind == "no_balance") ended = true;
    if (e.kind == "soak_done") {
      EXPECT_TRUE(ended) << "solve " << e.payload << " ended silently";
      ++solves;
      ended = false;
    }
    if (e.kind == "answer") ++answered;
  }
  EXPECT_GE(solves, 2);
  EXPECT_GE(answered, 1);

  // The files parse, hold the last save and every learned pair the bank holds.
  const json saved = json::parse(read_file(home.file("config.json")));
  EXPECT_EQ(saved.value("soak_saves", 0LL), saves);
  EXPECT_EQ(saved.value("api_base", ""), good_base);
  const json learned = json::parse(read_file(home.file("learned.json")));
  ASSERT_TRUE(learned.is_array());
  const auto bank = solver.bank();
  ASSERT_TRUE(bank);
  Pairs on_disk;
  for (const auto& p : learned) on_disk.set.emplace(p["q"].get<std::string>(), p["a"].get<std::string>());
  EXPECT_EQ(on_disk.set, learned_in_bank(*bank).set);
  AnswerBank reread(home.file("learned.json"), {});
  reread.load();
  EXPECT_EQ(learned_in_bank(reread).set, learned_in_bank(*bank).set);

  // Memory stays flat: the bound is loose on purpose (allocator caches, sanitizer shadow memory).
  EXPECT_LT(rss_end - rss_start, 150 * 1024) << "RSS grew from " << rss_start << " kB to " << rss_end << " kB";
  // The poll tick's own wait: reported, with only a loose bound asserted.
  EXPECT_LT(worst_poll_ms, 1000.0);
  std::printf("soak: %.0f s, %d solves (%d answers), %lld saves, worst poll %.2f ms, RSS %ld -> %ld kB\n", seconds,
              solves, answered, saves, worst_poll_ms, rss_start, rss_end);
  set_pacer(real_pacer());
}
