#pragma once
// `orvik-service admin …`: keys, balances and rules, straight on the store.
#include <string>
#include <vector>

#include "settings.h"

namespace orvik::svc {

// Runs one admin command; prints its result as JSON on standard output, problems on standard
// error; returns the process exit status. A key is never taken from the command line: commands
// about one key name it by --id N or read the key from the first line of standard input.
int run_admin(const Settings& settings, const std::vector<std::string>& args);

extern const char* kAdminUsage;

}  // namespace orvik::svc
