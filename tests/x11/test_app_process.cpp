// The real program as a process: start, single copy, wake-up, quit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/single_instance.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace orvik;
using namespace orvik::test;

namespace {

bool wait_for(const std::function<bool()>& pred, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool log_has(const TempDir& home, const std::string& text) {
  return read_file(home.file("orvik_solver.log")).find(text) != std::string::npos;
}

// Visible top-level windows titled with the program's name.
int visible_app_windows() {
  const auto r = run_process({"xdotool", "search", "--onlyvisible", "--name", "Орвик Solver"}, {}, 10);
  int n = 0;
  for (char c : r.out) n += c == '\n';
  return n;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_xvfb();
    // An own server that refuses connections: the warm-up runs into its retry pauses.
    write_file(home_.file("config.json"), config());
  }
  virtual std::string config() const {
    return R"({"provider": "custom", "api_base": "http://127.0.0.1:9/v1", "retries": 3})";
  }
  std::map<std::string, std::string> env() const { return {{"ORVIK_SOLVER_HOME", home_.path()}}; }
  TempDir home_;
};

class BackgroundProgram : public Program {
  std::string config() const override {
    return R"({"provider": "custom", "api_base": "http://127.0.0.1:9/v1", "show_status": false})";
  }
};

}  // namespace

TEST_F(Program, StartsLogsAndQuitsPromptlyOnTermination) {
  Child app({app_binary()}, env());
  ASSERT_TRUE(wait_for([&] { return log_has(home_, "Орвик Solver запущен. Настройки: " + home_.file("config.json")); }, 15));
  ASSERT_TRUE(wait_for([&] { return log_has(home_, "масштаб интерфейса: 1.00"); }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  int status = -1;
  // Background threads (the warm-up sleeping between retries) must not hold the process.
  ASSERT_TRUE(app.wait(5, &status)) << "the program did not end";
  EXPECT_EQ(status, 0);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  RecordProperty("quit_seconds", std::to_string(secs));
}

TEST_F(BackgroundProgram, SecondStartWakesTheFirstCopyAndExitsWithoutAWindow) {
  Child first({app_binary()}, env());
  ASSERT_TRUE(wait_for([&] { return log_has(home_, "запущен"); }, 15));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(visible_app_windows(), 0) << "background mode starts with the card hidden";

  // The second copy needs no display at all: it exits before any window could exist.
  const auto second = run_process({"env", "-u", "DISPLAY", app_binary()}, env(), 20);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("Орвик Solver уже запущен — показываю карточку в уже открытой копии"), std::string::npos);
  EXPECT_TRUE(wait_for([] { return visible_app_windows() == 1; }, 5)) << "the first copy shows its card";

  // Waking a copy whose card is shown keeps it shown.
  EXPECT_EQ(run_process({app_binary()}, env(), 20).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(visible_app_windows(), 1);
  first.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(first.wait(5, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(Program, ForeignHolderOfThePortKeepsTheProgramFromStarting) {
  const int foreign = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(INSTANCE_PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An earlier test's wake-up connection may linger in TIME_WAIT on the port; the foreign holder
  // is a live listener all the same.
  const int on = 1;
  ::setsockopt(foreign, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(foreign, 1), 0);
  const auto r = run_process({app_binary()}, env(), 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("уже запущен"), std::string::npos);
  EXPECT_FALSE(log_has(home_, "Орвик Solver запущен")) << "no shell was built";
  ::close(foreign);
}

TEST(ProgramCli, VersionAndUsage) {
  const auto v = run_process({app_binary(), "--version"}, {}, 10);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("orvik-solver ", 0), 0u);
  EXPECT_EQ(run_process({app_binary(), "--bogus"}, {}, 10).status, 2);
}
