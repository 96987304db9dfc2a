/*
 * Starts a child process with its three standard streams connected to this one, then moves input
 * and output through a single poll loop until both outputs are closed. Feeding and reading in the
 * same loop keeps the two sides from blocking each other on full buffers. The child is reaped
 * after the loop, and its wait status becomes the result. Descriptors are owned by scope, so a
 * throw at any step closes them.
 */
#include "screen/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace orvik {
namespace {

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice; reset() may be called repeatedly.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Inherited variables named in `extra` are skipped first, so an override never appears twice and
// one with an empty value is simply gone.
std::vector<std::string> build_env(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string kv(*e);
    const std::string key = kv.substr(0, kv.find('='));
    if (!extra.count(key)) out.push_back(kv);
  }
  for (const auto& [k, v] : extra)
    if (!v.empty()) {
      std::string kv;
      kv.append(k).append(1, '=').append(v);
      out.push_back(std::move(kv));
    }
  return out;
}

// The pointers refer to the strings in `v`, which must outlive the result and stay unmodified. The
// closing null is the end mark that posix_spawn needs.
std::vector<char*> c_array(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string which(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // `<=` lets an empty last element count: "/bin:" is tried as "/bin", then as ".".
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string cand = end > start ? p.substr(start, end - start) : std::string(".");
    cand.append(1, '/').append(name);
    struct stat st {};
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return "";
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env, double timeout_s) {
  return run_program_feeding(argv, [&input] { return input; }, env, timeout_s);
}

ProgramResult run_program_feeding(const std::vector<std::string>& argv_in, const std::function<std::string()>& make_input,
                                  const std::map<std::string, std::string>& env, double timeout_s) {
  if (argv_in.empty()) throw ProgramError("no program given");
  const std::string exe = which(argv_in[0]);
  if (exe.empty()) throw ProgramError("program not found: " + argv_in[0]);

  // Standard input is a socket so that writes can say MSG_NOSIGNAL: a program that exits without
  // reading its input must not kill us with SIGPIPE.
  int in_pair[2], out_pipe[2], err_pipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) throw ProgramError("socketpair failed");
  Fd in_parent(in_pair[0]), in_child(in_pair[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw ProgramError("pipe failed");
  Fd out_parent(out_pipe[0]), out_child(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw ProgramError("pipe failed");
  Fd err_parent(err_pipe[0]), err_child(err_pipe[1]);
  ::shutdown(in_parent.fd, SHUT_RD);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 lose close-on-exec while the originals keep it, so of these
  // descriptors the program gets just 0, 1 and 2.
  posix_spawn_file_actions_adddup2(&fa, in_child.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_child.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_child.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A spawned program inherits the calling thread's signal mask; an empty one keeps signals
  // blocked here from being blocked there.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = argv_in;
  std::vector<std::string> envs = build_env(env);
  auto cargs = c_array(args);
  auto cenv = c_array(envs);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw ProgramError("cannot start " + exe + ": " + std::strerror(rc));
  // Our copies of the child's ends must go before reading: while a write end stays open here, the
  // pipes never report end of file.
  in_child.reset();
  out_child.reset();
  err_child.reset();

  std::string input;
  try {
    input = make_input();
  } catch (...) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie remains, retrying when a signal interrupts the
    // wait.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  ProgramResult res;
  size_t written = 0;
  if (input.empty()) in_parent.reset();
  else ::fcntl(in_parent.fd, F_SETFL, O_NONBLOCK);
  // The clock starts once the input is ready, so time spent in make_input does not count.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  bool timed_out = false;
  char buf[65536];
  while (out_parent.fd >= 0 || err_parent.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_parent.fd >= 0) fds[n++] = {out_parent.fd, POLLIN, 0};
    if (err_parent.fd >= 0) fds[n++] = {err_parent.fd, POLLIN, 0};
    if (in_parent.fd >= 0) fds[n++] = {in_parent.fd, POLLOUT, 0};
    int wait_ms = -1;
    if (timeout_s > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cast drops fractions, so one is added to avoid waking early: 1.7 ms left becomes 1,
      // and poll waits 2.
      wait_ms = static_cast<int>(left.count()) + 1;
    }
    const int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) break;
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      if (fds[k].fd == in_parent.fd) {
        const ssize_t w = ::send(in_parent.fd, input.data() + written, input.size() - written, MSG_NOSIGNAL);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing tells the program its input has ended. A real send error, such as the program
        // having closed its input, drops the rest without failing the run.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_parent.reset();
        continue;
      }
      const ssize_t r = ::read(fds[k].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[k].fd == out_parent.fd ? res.out : res.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (fds[k].fd == out_parent.fd) out_parent.reset();
        else err_parent.reset();
      }
    }
  }
  // Both outputs may close before all input is sent; closing ours gives a program still reading
  // its end of file before we wait for it.
  in_parent.reset();
  if (timed_out) ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw ProgramError(exe + " did not finish in time");
  // Exit code 3 gives 3; death by SIGKILL gives -9.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? -WTERMSIG(st) : -1);
  return res;
}

}  // namespace orvik
