#pragma once
// Runs a child process with extra environment variables, capturing its standard output.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::test {

struct ProcResult {
  int status = -1;      // exit status, or -signal when killed by a signal
  std::string out;      // standard output
  std::string err;      // standard error
  double seconds = 0;   // wall time
};

// Runs argv[0] with argv and env added to the current environment; kills it after timeout_s.
ProcResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                       double timeout_s = 60, const std::string& stdin_data = "");

// A child that keeps running while the test drives it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }
  void signal(int sig);
  // Waits for exit up to timeout_s; returns the exit status (-signal), or nothing on timeout.
  bool wait(double timeout_s, int* status);
  bool running();

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

// The orvik-solver executable built with the tests.
std::string app_binary();

// Polls `pred` (every 20 ms, no event loop) until it holds or `seconds` pass; returns pred().
bool wait_for(const std::function<bool()>& pred, double seconds);

// A loopback port that nobody listens on at the moment (0 when none could be had).
int free_port();

// The single-instance lock taken on a loopback port that was free a moment ago, with that port
// (nullopt and 0 when twenty tries all lost the port to someone else).
std::pair<std::optional<int>, int> lock_on_free_port();

// Whether some process listens on the single-instance port 47811 of the loopback interface, as the
// kernel's socket table says (binding the port to find out would itself disturb a starting copy).
bool instance_port_taken();

}  // namespace orvik::test
