#pragma once
// Test support for the service: temporary folders, child processes, a PostgreSQL 15 server of the
// test's own, and the service with a fake model server in front of it.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace svctest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A child process with its output in files.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& out_path, const std::string& err_path, const std::string& stdin_text = "");
  ~Process();  // SIGKILL if still running
  pid_t pid() const { return pid_; }
  void signal(int sig);
  int wait();  // exit status, or 128 + signal
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string read_file(const std::string& path);
// Waits (up to 30 s) until the file holds a line with `needle`; returns that line.
std::string wait_for_line(const std::string& path, const std::string& needle);

// Runs a command to its end; returns exit status, output in *out.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, std::string* out,
        const std::string& stdin_text = "", std::string* err = nullptr);

// PostgreSQL 15 in a temporary folder, on a free loopback port, as an unprivileged user when the
// tests run as root. url() is a database of its own for each call of fresh_database().
class Postgres {
 public:
  Postgres();
  ~Postgres();
  std::string fresh_database();  // creates a database, returns its URL

 private:
  TempDir dir_;
  int port_ = 0;
  int counter_ = 0;
  std::vector<std::string> as_user_;
};

// The fake model server.
struct FakeUpstream {
  // port 0: any free one; a given port lets a test restart the server where it was.
  FakeUpstream(const std::string& protocol, const std::string& dir, int delay_ms = 0, const std::string& key = "",
               int port = 0);
  std::string url() const;  // what upstream_url should be for its protocol
  std::vector<std::string> records() const;  // one JSON line per request
  std::string protocol;
  std::string record_path;
  int port = 0;
  std::optional<Process> proc;
};

// orvik-service with the given settings as environment.
struct Service {
  Service(const std::map<std::string, std::string>& env, const std::string& dir, const std::string& name = "svc");
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string log() const { return read_file(log_path); }
  std::map<std::string, std::string> env;
  std::string log_path;
  int port = 0;
  std::optional<Process> proc;
};

// `orvik-service admin ARGS` with the environment; stdin_text feeds the key. Returns the JSON line.
std::string admin(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                  const std::string& stdin_text = "", int* status = nullptr);

int free_port();

}  // namespace svctest
