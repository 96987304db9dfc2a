// The real program as a process: start, single copy, wake-up, quit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/single_instance.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace orvik;
using namespace orvik::test;

namespace {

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

// A socket of the test's own on the single-instance port: bound, and listening when asked. Earlier
// tests' wake-up connections may linger in TIME_WAIT on the port; that does not keep it from us.
int hold_instance_port(bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(INSTANCE_PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 4) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(Program, ForeignHolderOfThePortKeepsTheProgramFromStarting) {
  const int foreign = hold_instance_port(true);
  ASSERT_GE(foreign, 0);
  const auto r = run_process({app_binary()}, env(), 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("уже запущен"), std::string::npos);
  EXPECT_FALSE(log_has(home_, "Орвик Solver запущен")) << "no shell was built";
  ::close(foreign);
}

// A command needs no display, no configuration and no lock: it sends its word to whoever holds the
// port and ends with status 0, leaving no trace in the program's folder.
TEST_F(Program, EachCommandSendsItsWordToTheRunningCopyAndEnds) {
  const int holder = hold_instance_port(true);
  ASSERT_GE(holder, 0) << "the single-instance port is taken";
  const struct {
    std::string option, sent;
  } cases[] = {{"--solve", "solve\n"}, {"--wrong", "wrong\n"}, {"--hide", "hide\n"}, {"--card", "card\n"},
               {"--settings", "settings\n"}};
  for (const auto& c : cases) {
    const auto r = run_process({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", app_binary(), c.option}, env(), 20);
    EXPECT_EQ(r.status, 0) << c.option << ": " << r.err;
    EXPECT_EQ(r.out.find("уже запущен"), std::string::npos) << c.option << " woke the copy instead";
    const int conn = ::accept(holder, nullptr, nullptr);
    ASSERT_GE(conn, 0) << c.option << " never connected";
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::recv(conn, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(conn);
    EXPECT_EQ(got, c.sent) << c.option;
  }
  ::close(holder);
  EXPECT_FALSE(std::filesystem::exists(home_.file("orvik_solver.log")));
}

TEST_F(Program, CommandWithNoCopyRunningSaysSoAndFails) {
  // Bound but not listening: connections are refused as with no copy at all, and no copy can
  // start meanwhile.
  const int held = hold_instance_port(false);
  ASSERT_GE(held, 0) << "the single-instance port is taken";
  const auto r = run_process({"env", "-u", "DISPLAY", app_binary(), "--solve"}, env(), 20);
  ::close(held);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Орвик Solver не запущен"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--solve"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(home_.file("orvik_solver.log"))) << "a command must not start the program";
}

TEST(ProgramCli, VersionAndUsage) {
  const auto v = run_process({app_binary(), "--version"}, {}, 10);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("orvik-solver ", 0), 0u);
  EXPECT_EQ(run_process({app_binary(), "--bogus"}, {}, 10).status, 2);
  EXPECT_EQ(run_process({app_binary(), "--solve", "now"}, {}, 10).status, 2) << "a command takes no arguments";
  EXPECT_EQ(run_process({app_binary(), "--show"}, {}, 10).status, 2) << "a plain start wakes the copy, not --show";

  const auto help = run_process({app_binary(), "--help"}, {}, 10);
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--solve", "--wrong", "--hide", "--card", "--settings"})
    EXPECT_NE(help.out.find(std::string("orvik-solver ") + option), std::string::npos) << option;
  EXPECT_NE(help.out.find("3 — Орвик Solver не запущен"), std::string::npos) << help.out;
}
