#pragma once
// Reads back what the program logged. The first LogCapture of a process points the program's
// files (configuration, log) at a private temporary folder (ORVIK_SOLVER_HOME + init_paths).
// Each capture sees the log lines written after it was made, as messages without the time stamp.
#include <string>
#include <vector>

namespace orvik::test {

class LogCapture {
 public:
  LogCapture();
  std::vector<std::string> lines() const;
  bool has(const std::string& message) const;                 // a line equal to message
  bool has_prefix(const std::string& prefix) const;           // a line starting with prefix
  size_t count_prefix(const std::string& prefix) const;
  std::string dump() const;  // all lines, for failure messages

 private:
  size_t start_ = 0;
};

// The private home folder of this test process (created on first use).
const std::string& test_home();

}  // namespace orvik::test
