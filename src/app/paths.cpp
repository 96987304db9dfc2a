#include "app/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace orvik {
namespace {
// Whole-value replacement: init_paths publishes a new record and never frees the old one, so a
// thread that still holds paths() from before a second init_paths (only tests re-initialise)
// reads a complete, unchanging record.
const Paths kNoPaths{};
std::atomic<const Paths*> g_paths{&kNoPaths};

std::string exe_folder(const std::string& exe_path) {
  std::error_code ec;
  fs::path p = exe_path.empty() ? fs::read_symlink("/proc/self/exe", ec) : fs::path(exe_path);
  if (ec || p.empty()) return fs::current_path(ec).string();
  p = fs::absolute(p, ec);
  return p.parent_path().string();
}
}  // namespace

std::string path_join(const std::string& a, const std::string& b) {
  return (fs::path(a) / b).string();
}

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

bool folder_writable(const std::string& dir) {
  if (dir.empty() || access(dir.c_str(), W_OK) != 0) return false;
  // root passes every access() check; a folder without any write bit is still meant to be
  // read-only (an installed program's folder, a locked portable copy), so respect the bits.
  if (geteuid() == 0) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
  }
  return true;
}

std::string user_data_dir() {
  const char* appdata = std::getenv("APPDATA");
  std::string base;
  if (appdata && *appdata) {
    base = appdata;
  } else {
    const char* home = std::getenv("HOME");
    base = home && *home ? home : fs::temp_directory_path().string();
  }
  return path_join(base, "OrvikSolver");
}

void init_paths(const std::string& exe_path) {
  Paths p;
#ifdef ORVIK_FROZEN
  p.frozen = true;
#endif
  const std::string exe_dir = exe_folder(exe_path);
  if (p.frozen) {
    // Installed layout: <prefix>/bin/orvik-solver and <prefix>/share/orvik-solver.
    p.bundle_dir = (fs::path(exe_dir).parent_path() / ORVIK_SHARE_SUBDIR).lexically_normal().string();
    p.app_dir = exe_dir;
  } else {
    // A development build runs from the source tree, which holds the same resources as the
    // package: the logos and the course materials stay found when ORVIK_SOLVER_HOME moves the
    // program folder elsewhere.
    p.bundle_dir = ORVIK_SOURCE_DIR;
    p.app_dir = ORVIK_SOURCE_DIR;
  }
  // Tests give each run its own resources, or none (an empty value).
  if (const char* bundle = std::getenv("ORVIK_SOLVER_BUNDLE")) p.bundle_dir = bundle;
  if (const char* home = std::getenv("ORVIK_SOLVER_HOME"); home && *home) {
    std::error_code ec;
    p.app_dir = fs::absolute(home, ec).lexically_normal().string();
  }
  // An installed program lives in a folder that the package manager owns (/usr/bin): even when
  // root could write there, user files belong in the per-user folder.
  const bool system_folder = p.frozen && (p.app_dir.rfind("/usr/", 0) == 0 || p.app_dir.rfind("/opt/", 0) == 0);
  if (!system_folder && folder_writable(p.app_dir)) {
    p.cfg_path = path_join(p.app_dir, "config.json");
  } else {
    const std::string dir = user_data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    p.cfg_path = path_join(dir, "config.json");
    // Nobody can drop answers.txt or an own knowledge folder into /usr/bin: for an installed
    // program the user's files are looked for in the per-user folder, beside the configuration.
    if (system_folder) p.app_dir = dir;
  }
  p.log_path = path_join(folder_of(p.cfg_path), "orvik_solver.log");
  p.t0 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  g_paths.store(new Paths(std::move(p)), std::memory_order_release);
}

const Paths& paths() { return *g_paths.load(std::memory_order_acquire); }

std::optional<std::string> resource(const std::vector<std::string>& parts) {
  const Paths& where = paths();
  std::vector<fs::path> bases;
  if (!where.bundle_dir.empty()) bases.emplace_back(fs::path(where.bundle_dir) / "assets");
  bases.emplace_back(fs::path(where.app_dir) / "assets");
  for (auto base : bases) {
    for (const auto& part : parts) base /= part;
    std::error_code ec;
    if (fs::is_regular_file(base, ec)) return base.string();
  }
  return std::nullopt;
}

}  // namespace orvik
