/*
 * Builds one timestamped line per message and sends it to the console descriptor and then to the
 * log file. The file is opened and closed again for each line, so threads share no file handle.
 * The console descriptor is atomic because it can be replaced while other threads log.
 */
#include "app/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/numbers.h"
#include "app/paths.h"

namespace orvik {

std::string format_log_line(const std::string& msg, double now_epoch, double t0) {
  const std::time_t secs = static_cast<std::time_t>(std::floor(now_epoch));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char clock[16];
  std::snprintf(clock, sizeof clock, "[%02d:%02d:%02d +", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string elapsed = format_fixed(now_epoch - t0, 1);
  // Pads on the left to seven characters: 12.34 s becomes "12.3" with three spaces before it.
  if (elapsed.size() < 7) elapsed.insert(0, 7 - elapsed.size(), ' ');
  return clock + elapsed + "s] " + msg;
}

namespace {
std::atomic<int> g_console_fd{STDOUT_FILENO};

void write_all(int fd, const std::string& data) {
  // One write per line; a short write (full disk, closed pipe) is simply abandoned.
  const ssize_t r = ::write(fd, data.data(), data.size());
  (void)r;
}
}  // namespace

void set_log_console_fd(int fd) { g_console_fd.store(fd); }

void log(const std::string& msg) {
  try {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string line = format_log_line(msg, now, paths().t0) + "\n";
    write_all(g_console_fd.load(), line);
    const std::string& path = paths().log_path;
    // Until init_paths has run the log path is empty, and the line goes to the console alone.
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace orvik
