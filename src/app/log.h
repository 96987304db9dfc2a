#pragma once
#include <string>

namespace orvik {

// Writes "[HH:MM:SS +elapsed s] msg" to standard output and appends it to the log file.
// Callable from every thread; each destination receives the whole line in one write; never fails.
void log(const std::string& msg);

// Where log lines go besides the log file: standard output by default; the headless commands
// send them to standard error so that their standard output holds only their result.
void set_log_console_fd(int fd);

// The line exactly as log() writes it (without the line feed). Exposed for tests.
std::string format_log_line(const std::string& msg, double now_epoch, double t0);

// Cuts a text to at most n code points (server text quoted in logs and messages).

}  // namespace orvik
