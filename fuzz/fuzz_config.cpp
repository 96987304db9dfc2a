// config.json loading: any file content, then every typed read the program makes of its keys.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "app/config.h"
#include "fuzz_util.h"

namespace {
// The process id in the name keeps fuzz processes running side by side from overwriting each
// other's file.
std::string scratch_path() {
  static const std::string path = "/tmp/orvik-fuzz-config-" + std::to_string(getpid()) + ".json";
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratch_path();
  {
    // The inner block closes the stream, and so flushes the bytes, before load_cfg opens the file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const orvik::ConfigPtr cfg = orvik::load_cfg(path);
  // Only the key names of the defaults are used, as the list of keys to read; being static, they
  // are built once per process.
  static const orvik::json defaults = orvik::default_cfg(false);
  for (const auto& [key, def] : defaults.items()) {
    try {
      (void)cfg->str(key, "");
      (void)cfg->flag(key, false);
      (void)cfg->integer(key, 0);
      (void)cfg->real(key, 0.0);
    } catch (const orvik::ConfigValueError&) {
    }
  }
  (void)orvik::dump_cfg(cfg->snapshot());
  std::remove(path.c_str());
  return 0;
}
