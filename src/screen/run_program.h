#pragma once
// Runs a program directly (no shell), feeding its standard input and collecting its output.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik {

struct ProgramResult {
  int status = -1;   // exit status, or -signal when the program was killed by a signal
  std::string out;   // standard output
  std::string err;   // standard error
};

class ProgramError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts argv[0] (looked up on PATH when it has no slash) with the current environment plus `env`
// (an empty value removes the variable), writes `input` to its standard input and closes it, and
// collects both outputs until it exits. After timeout_s seconds (0 = none) the program is killed.
// Throws ProgramError when the program cannot be started or times out. Safe on any thread.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {}, double timeout_s = 0);

// Like run_program, but the input is produced by `make_input` after the program has started, so
// that preparing a large input overlaps the program's own start-up work. An exception from
// make_input kills the program and propagates.
ProgramResult run_program_feeding(const std::vector<std::string>& argv, const std::function<std::string()>& make_input,
                                  const std::map<std::string, std::string>& env = {}, double timeout_s = 0);

// Full path of a program found on PATH, or "" when there is none.
std::string which(const std::string& name);

}  // namespace orvik
