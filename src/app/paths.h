#pragma once
// Where the program finds itself and its files. Computed once by init_paths() at start,
// before anything else reads them; never changed afterwards.
#include <optional>
#include <string>
#include <vector>

namespace orvik {

// Platform flags. This build runs on Linux with X11; the macOS and Windows branches of the
// program stay reachable through functions that take the platform as a parameter.
enum class Platform { Linux, Mac, Windows };
// The platform this build runs on.
inline constexpr Platform THIS_PLATFORM = Platform::Linux;
inline constexpr bool IS_MAC = THIS_PLATFORM == Platform::Mac;
inline constexpr bool IS_WIN = THIS_PLATFORM == Platform::Windows;

struct Paths {
  bool frozen = false;        // packaged application
  std::string bundle_dir;     // read-only resources of the package; the source tree in a development build
  std::string app_dir;        // the program folder (user files live here)
  std::string cfg_path;       // .../config.json
  std::string log_path;       // .../orvik_solver.log
  double t0 = 0;              // wall-clock start, seconds since the epoch
};

// Computes every path. `exe_path` is the running executable (argv[0] resolved or /proc/self/exe).
// The environment variable ORVIK_SOLVER_HOME overrides the program folder.
void init_paths(const std::string& exe_path = {});
const Paths& paths();

// Helpers exposed for tests.
bool folder_writable(const std::string& dir);
std::string user_data_dir();   // $APPDATA or $HOME joined with "OrvikSolver" (not created)
std::string path_join(const std::string& a, const std::string& b);
std::string folder_of(const std::string& path);

// First existing regular file among BUNDLE_DIR/assets/parts and APP_DIR/assets/parts.
std::optional<std::string> resource(const std::vector<std::string>& parts);

}  // namespace orvik
