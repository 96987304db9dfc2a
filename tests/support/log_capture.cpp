/*
 * Remembers the log's size at construction and later reads the file from that offset, so a test
 * sees only newer lines. The queries all go through lines(), which reopens the file on every call,
 * so nothing is cached between them.
 */
#include "support/log_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/paths.h"
#include "support/temp_dir.h"

namespace orvik::test {

const std::string& test_home() {
  // Lives until the process ends; the folder is removed with it.
  static const std::unique_ptr<TempDir> dir = [] {
    auto d = std::make_unique<TempDir>();
    ::setenv("ORVIK_SOLVER_HOME", d->path().c_str(), 1);
    // Runs after setenv so that the paths are set up with the private folder in the environment.
    init_paths();
    return d;
  }();
  return dir->path();
}

namespace {
size_t file_size(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  // A log that does not exist yet counts as 0, so the capture starts at its beginning.
  return ec ? 0 : static_cast<size_t>(n);
}
}  // namespace

LogCapture::LogCapture() {
  test_home();
  start_ = file_size(paths().log_path);
}

std::vector<std::string> LogCapture::lines() const {
  std::ifstream in(paths().log_path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start_));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // "[HH:MM:SS +    1.5s] message"
    const auto cut = line.find("s] ");
    // "[12:00:00 +    1.5s] saved" becomes "saved"; a line without the "s] " mark is kept whole.
    out.push_back(cut == std::string::npos ? line : line.substr(cut + 3));
  }
  return out;
}

bool LogCapture::has(const std::string& message) const {
  for (const auto& l : lines())
    if (l == message) return true;
  return false;
}

bool LogCapture::has_prefix(const std::string& prefix) const { return count_prefix(prefix) > 0; }

size_t LogCapture::count_prefix(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& l : lines())
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

std::string LogCapture::dump() const {
  std::ostringstream os;
  for (const auto& l : lines()) os << l << "\n";
  return os.str();
}

}  // namespace orvik::test
