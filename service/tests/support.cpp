/*
 * Starts the programs the service tests need as real child processes and follows them through
 * their exit status and output files. Process does the fork and exec, and run() wraps it for
 * commands that end by themselves. PostgreSQL is managed through such commands and listens on a
 * port picked by free_port(). The fake model and the service stay as children instead: each writes
 * its port to its output, and the constructor returns once wait_for_line() has found it.
 */
#include "support.h"

#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace svctest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "orvik-svc-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer; afterwards tmpl holds the
  // real folder name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code, a folder that cannot be removed does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& out_path, const std::string& err_path, const std::string& stdin_text) {
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    // Callers may pass one path for both streams. The two descriptors have separate offsets, and
    // O_APPEND keeps them from overwriting each other's output.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // These settings go on top of the environment inherited from the test process and replace
    // variables of the same name.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // The pointers borrow from argv, which lives until execv replaces the process. execv does not
    // search PATH, so argv[0] must be a path; if it fails, the child ends with 127.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  // The write end is closed afterwards even when there is no text, so a child reading stdin sees
  // end of file.
  if (!stdin_text.empty()) {
    const ssize_t w = ::write(in_pipe[1], stdin_text.data(), stdin_text.size());
    (void)w;
  }
  ::close(in_pipe[1]);
}

Process::~Process() {
  // An empty status_ means the child has not been reaped, so pid_ is still its own. After reaping,
  // the system may give that number to another process.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void Process::signal(int sig) { ::kill(pid_, sig); }

int Process::wait() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return *status_;
  int st = 0;
  ::waitpid(pid_, &st, 0);
  // Exit code 2 gives 2; death by SIGKILL, signal 9, gives 128 + 9 = 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return *status_;
}

bool Process::running() {
  if (status_) return false;
  int st = 0;
  // WNOHANG returns 0 while the child runs. Getting its pid back means this call reaped it, so the
  // status is kept for wait() and the destructor.
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  // A file that cannot be opened yields an empty string, which lets wait_for_line() start polling
  // before the file exists.
  ss << in.rdbuf();
  return ss.str();
}

std::string wait_for_line(const std::string& path, const std::string& needle) {
  // 600 rounds of 50 ms make the 30 s; each round reads the file again from its start.
  for (int i = 0; i < 600; ++i) {
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("no line «" + needle + "» in " + path + ":\n" + read_file(path));
}

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, std::string* out,
        const std::string& stdin_text, std::string* err) {
  TempDir d;
  Process p(argv, env, d.file("out"), d.file("err"), stdin_text);
  const int st = p.wait();
  // Read only after wait(), when the command has finished writing, and before d removes the
  // folder.
  if (out) *out = read_file(d.file("out"));
  if (err) *err = read_file(d.file("err"));
  return st;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The bind was to port 0, so the kernel chose one; getsockname puts it into a.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// ---- PostgreSQL ---------------------------------------------------------------------------------

Postgres::Postgres() {
  const std::string bin = "/usr/lib/postgresql/15/bin/";
  if (::geteuid() == 0) {
    // The server refuses to run as root: it runs as nobody, in a folder nobody owns.
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) throw std::runtime_error("no user nobody");
    ::chmod(dir_.path().c_str(), 0755);
    // The 0755 above lets nobody pass through the folder, which mkdtemp made for its owner only.
    // Both subfolders are created by root and must change hands before initdb and the server write
    // there.
    fs::create_directories(dir_.file("data"));
    fs::create_directories(dir_.file("sock"));
    for (const char* sub : {"data", "sock"})
      if (::chown(dir_.file(sub).c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown");
    as_user_ = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  } else {
    fs::create_directories(dir_.file("sock"));
  }
  // as_user_ is empty unless the tests run as root, and then the command stays as it is.
  auto cmd = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), as_user_.begin(), as_user_.end());
    return argv;
  };
  std::string out, err;
  if (run(cmd({bin + "initdb", "-D", dir_.file("data"), "-U", "orvik", "-A", "trust", "--no-sync", "-E", "UTF8"}), {}, &out, "",
          &err) != 0)
    throw std::runtime_error("initdb failed: " + out + err);
  port_ = free_port();
  // One string, because pg_ctl hands the whole of -o to the server. With fsync off a crash could
  // lose data, which does not matter for a throwaway cluster.
  const std::string opts = "-h 127.0.0.1 -p " + std::to_string(port_) + " -k " + dir_.file("sock") +
                           " -c fsync=off -c max_connections=200 -c shared_buffers=32MB";
  // -w waits until the server accepts connections, so fresh_database() can be called as soon as
  // the constructor returns.
  if (run(cmd({bin + "pg_ctl", "-D", dir_.file("data"), "-o", opts, "-l", dir_.file("sock") + "/log", "-w", "start"}), {}, &out, "",
          &err) != 0)
    throw std::runtime_error("pg_ctl start failed: " + out + err + read_file(dir_.file("sock") + "/log"));
}

Postgres::~Postgres() {
  // pg_ctl also refuses root, hence the same prefix. This body runs before dir_ is destroyed, so
  // the server is told to stop before its files go.
  std::vector<std::string> argv = as_user_;
  for (const char* a : {"/usr/lib/postgresql/15/bin/pg_ctl", "-D"}) argv.push_back(a);
  argv.push_back(dir_.file("data"));
  for (const char* a : {"-m", "immediate", "stop"}) argv.push_back(a);
  std::string out;
  run(argv, {}, &out);
}

std::string Postgres::fresh_database() {
  // Names run t1, t2 and so on, unique within this object's own server.
  const std::string name = "t" + std::to_string(++counter_);
  std::string out, err;
  if (run({"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "orvik", "-d", "postgres", "-c",
           "CREATE DATABASE " + name},
          {}, &out, "", &err) != 0)
    throw std::runtime_error("createdb: " + err);
  return "postgresql://orvik@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

// ---- the service and its fake model --------------------------------------------------------------

FakeUpstream::FakeUpstream(const std::string& proto, const std::string& dir, int delay_ms, const std::string& key,
                           int at_port)
    : protocol(proto), record_path(dir + "/upstream-" + proto + ".jsonl") {
  // An output file of its own, so that a server started again never finds the last one's port line.
  static std::atomic<int> started{0};
  const std::string out = dir + "/upstream-" + proto + "-" + std::to_string(++started) + ".out";
  std::map<std::string, std::string> env;
  if (!key.empty()) env["FAKE_UPSTREAM_KEY"] = key;
  proc.emplace(std::vector<std::string>{ORVIK_FAKE_UPSTREAM, "--protocol", proto, "--delay-ms", std::to_string(delay_ms),
                                        "--record", record_path, "--port", std::to_string(at_port)},
               env, out, out);
  // "PORT 40123" without its first five characters gives 40123.
  port = std::stoi(wait_for_line(out, "PORT ").substr(5));
}

std::string FakeUpstream::url() const {
  return "http://127.0.0.1:" + std::to_string(port) + (protocol == "ollama" ? "" : "/v1");
}

std::vector<std::string> FakeUpstream::records() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(record_path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

Service::Service(const std::map<std::string, std::string>& e, const std::string& dir, const std::string& name)
    : env(e), log_path(dir + "/" + name + ".log") {
  // emplace leaves an existing entry alone, so a test's own config path or listen address wins
  // over these defaults.
  env.emplace("ORVIK_SERVICE_CONFIG", dir + "/no-config.json");
  env.emplace("ORVIK_SERVICE_LISTEN", "127.0.0.1:0");
  proc.emplace(std::vector<std::string>{ORVIK_SERVICE_BINARY}, env, log_path, log_path);
  const std::string line = wait_for_line(log_path, "слушаю 127.0.0.1:");
  port = std::stoi(line.substr(line.rfind(':') + 1));
}

std::string admin(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                  const std::string& stdin_text, int* status) {
  std::vector<std::string> argv = {ORVIK_SERVICE_BINARY, "admin"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> e = env;
  e.emplace("ORVIK_SERVICE_CONFIG", "/nonexistent/orvik-service.json");
  std::string out, err;
  const int st = run(argv, e, &out, stdin_text, &err);
  // Passing status lets a test expect a failure; without it, a non-zero exit throws with the
  // command's stderr.
  if (status) *status = st;
  else if (st != 0) throw std::runtime_error("admin failed: " + err);
  return out;
}

}  // namespace svctest
