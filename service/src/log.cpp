/*
 * Stamps a message with local time to the millisecond and passes it to standard error, keeping no
 * state between calls, so threads need no lock here.
 */
#include "log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace orvik::svc {

void log_line(const std::string& msg) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  // The _r form fills the caller's tm, where plain localtime would share one static buffer between
  // threads.
  localtime_r(&t, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  std::string line = head + msg + "\n";
  // One write per line, so lines of concurrent requests never interleave.
  const ssize_t r = ::write(STDERR_FILENO, line.data(), line.size());
  (void)r;
}

}  // namespace orvik::svc
