#pragma once
// The service's log: one line per event on standard error (the journal under systemd), each
// "YYYY-MM-DD HH:MM:SS message" in local time. Keys never appear here, only key_tag().
#include <string>

namespace orvik::svc {

void log_line(const std::string& msg);

}  // namespace orvik::svc
