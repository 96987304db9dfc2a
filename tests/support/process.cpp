/*
 * Starts child processes by fork and exec and watches them, either to their end with captured
 * output or as a Child the test steers. Both ways share exec_child for the start and decode for
 * the exit status. A Child remembers when it has been reaped, because its pid may then belong to
 * another process and must not be signalled. The rest are polling and loopback port helpers.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/single_instance.h"
#include "support/temp_dir.h"

namespace orvik::test {
namespace {
// Steady clock, so a change of the system time cannot stretch or cut a timeout.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs in the forked child, so setenv leaves the test's own environment alone. A failed exec ends
// with status 127, through _exit, which skips the exit handlers and stdio buffers inherited from
// the test.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Exit status 3 gives 3, death by SIGKILL gives -9.
int decode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1; }
}  // namespace

std::string app_binary() { return ORVIK_BINARY; }

ProcResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       double timeout_s, const std::string& stdin_data) {
  int out_p[2], err_p[2], in_p[2];
  // Close-on-exec drops the original pipe ends in the new program, while the copies made by dup2
  // stay open. Otherwise the child would hold the write end of its own stdin and never see its
  // end.
  if (::pipe2(out_p, O_CLOEXEC) || ::pipe2(err_p, O_CLOEXEC) || ::pipe2(in_p, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const double t0 = now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_p[0], 0);
    ::dup2(out_p[1], 1);
    ::dup2(err_p[1], 2);
    exec_child(argv, env);
  }
  ::close(out_p[1]);
  ::close(err_p[1]);
  ::close(in_p[0]);
  size_t written = 0;
  // With no input the pipe is closed at once and the child reads end of file. Otherwise writes are
  // non-blocking, so a child that is slow to read cannot stall the loop that drains its output.
  if (stdin_data.empty()) {
    ::close(in_p[1]);
    in_p[1] = -1;
  } else {
    ::fcntl(in_p[1], F_SETFL, O_NONBLOCK);
  }
  ProcResult r;
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    // Poll ignores negative descriptors, so a closed stream keeps its slot and the indexes below
    // stay fixed.
    pollfd fds[3] = {{out_open ? out_p[0] : -1, POLLIN, 0}, {err_open ? err_p[0] : -1, POLLIN, 0}, {in_p[1], POLLOUT, 0}};
    const double left = timeout_s - (now() - t0);
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // The added millisecond rounds up: 0.4 ms left waits 1 ms instead of spinning with 0. After
    // EINTR the fresh revents are all 0, so the round does nothing.
    if (::poll(fds, 3, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, since data may still be in the pipe; a read of 0 then marks the
      // end.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) (i == 0 ? out_open : err_open) = false;
        else (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
    if (in_p[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in_p[1], stdin_data.data() + written, stdin_data.size() - written);
      // A write may take only part of the data; the next one goes on from here. Closing the pipe
      // after the last byte gives the child its end of file.
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == stdin_data.size()) {
        ::close(in_p[1]);
        in_p[1] = -1;
      }
    }
  }
  if (in_p[1] >= 0) ::close(in_p[1]);
  ::close(out_p[0]);
  ::close(err_p[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = decode(st);
  r.seconds = now() - t0;
  return r;
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // Standard input is empty, while output and errors go where the test's own go.
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    exec_child(argv, env);
  }
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Child::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

// Reaps the child if it has ended, and drops its exit status; only a wait() that sees the end
// itself reports one.
bool Child::running() {
  if (reaped_) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

bool Child::wait(double timeout_s, int* status) {
  const double t0 = now();
  while (now() - t0 < timeout_s) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (status) *status = decode(st);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // The port stays 0, which lets the kernel pick a free one; getsockname then reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::pair<std::optional<int>, int> lock_on_free_port() {
  // Another process may take the port between free_port closing it and the lock binding it, hence
  // the retries with a new port.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = free_port();
    if (port <= 0) continue;
    if (auto lock = single_instance(port)) return {lock, port};
  }
  return {std::nullopt, 0};
}

bool wait_for(const std::function<bool()>& pred, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool instance_port_taken() {
  char port[8];
  // The table writes ports as four hex digits after a colon, so 47811 is looked for as ":BAC3" at
  // the end of the local address. State 0A is a listening socket.
  std::snprintf(port, sizeof port, ":%04X", 47811);
  std::istringstream in(read_file("/proc/net/tcp"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string slot, local, remote, state;
    ls >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, port) == 0 && state == "0A") return true;
  }
  return false;
}

}  // namespace orvik::test
