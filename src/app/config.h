#pragma once
// The configuration map: one flat JSON object shared by every thread of the program.
//
// Every read names its default, so a missing key never fails. One lock guards single reads and
// writes, whole copies and the write of the file; nobody holds it for longer than that.
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace orvik {

using json = nlohmann::ordered_json;

// Every key with its default, in file order. The type of each default is binding.
json default_cfg(bool frozen);
const json& DEFAULT_CFG();  // for the running program (FROZEN as computed at start)

// Raised by the typed readers when a stored value cannot be read as the wanted type
// (for example "abc" where a whole number belongs). Callers treat it as a general error.
class ConfigValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Config {
 public:
  Config() : map_(json::object()) {}
  explicit Config(json map) : map_(std::move(map)) {}

  // The stored value, or `def` when the key is missing.
  json value(const std::string& key, const json& def = nullptr) const;
  bool contains(const std::string& key) const;

  // Typed reads with the conversions the program has always applied: text of any scalar,
  // whole numbers cut toward zero from reals and parsed from texts, reals likewise, and
  // truthiness for booleans (non-empty texts and non-zero numbers are true).
  std::string str(const std::string& key, const std::string& def = "") const;
  long long integer(const std::string& key, long long def) const;
  double real(const std::string& key, double def) const;
  bool flag(const std::string& key, bool def) const;

  void set(const std::string& key, json v);
  void update(const json& obj);  // several keys under one lock, in the object's order
  json snapshot() const;         // a copy of the whole map

  // Writes the whole map to `path` (the configuration file by default): see save_cfg.
  void save(const std::string& path = {}) const;

 private:
  mutable std::mutex mu_;
  json map_;
};
using ConfigPtr = std::shared_ptr<Config>;

// Conversions used by Config's typed reads, also for values that are not in a Config.
std::string json_text(const json& v);  // Python-like str(): texts as they are, True/False, 1.5
long long json_int(const json& v);     // throws ConfigValueError
double json_real(const json& v);       // throws ConfigValueError
bool json_truthy(const json& v);

// Builds the map at start: defaults, then the file's keys (with the provider migration).
// A missing file is created with the defaults; a broken file is left untouched.
ConfigPtr load_cfg(const std::string& path = {});

// Replaces the file with `map` as JSON (2-space indent, UTF-8 kept, map order, shortest reals).
// Written to a temporary file in the same folder, owner-only, then renamed over the old file.
// Failures are ignored silently. Returns whether the file was replaced.
bool save_cfg(const json& map, const std::string& path = {});
bool save_cfg(const Config& cfg, const std::string& path = {});

// The exact bytes save_cfg writes.
std::string dump_cfg(const json& map);

// Writes `data` to `path` atomically (temporary file in the same folder, fsync, rename) with the
// given permission bits. Throws std::system_error on failure; the old file is then untouched.
void write_file_atomic(const std::string& path, const std::string& data, unsigned mode = 0600);

}  // namespace orvik
