/*
 * Keeps the settings as one JSON object: built-in defaults, overlaid on load by the file's
 * entries, then read and changed through a Config that guards its map with a mutex. The typed
 * getters copy a value out under the lock and convert it afterwards, so a number typed as a string
 * still reads as a number. A value that cannot be converted throws ConfigValueError at the getter,
 * not during loading. Saving writes a temporary file and renames it over the target.
 */
#include "app/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/numbers.h"
#include "app/paths.h"
#include "build_info.h"

namespace orvik {

json default_cfg(bool frozen) {
  json d = json::object();
  d["api_base"] = "http://127.0.0.1:11434/v1";
  d["api_key"] = "";
  d["model"] = "qwen2.5:7b";
  d["mode"] = "ocr";
  d["action"] = "highlight";
  d["click_delay"] = 1.5;
  d["click_offset_x"] = 0;
  d["mouse_smooth"] = true;
  d["mouse_speed"] = 0.6;
  d["highlight_enabled"] = true;
  d["highlight_seconds"] = 8;
  d["mark_color"] = "#3fd8e0";
  d["mark_brightness"] = 1.0;
  d["mark_opacity"] = 0.9;
  d["mark_width"] = 3;
  d["mark_style"] = "рамка + линия";
  d["monitor"] = 1;
  d["timeout"] = 60;
  d["retries"] = 4;
  d["proxy"] = "";
  d["ocr_engine"] = "auto";
  d["tesseract_path"] = "";
  d["ocr_lang"] = "rus+eng";
  d["ocr_scale"] = 2;
  d["hotkey_solve"] = "<f8>";
  d["hotkey_panel"] = "<f9>";
  d["hotkey_hide"] = "<f7>";
  d["hotkey_status"] = "<f6>";
  d["hotkey_wrong"] = "<f5>";
  d["use_bank"] = true;
  d["learn"] = true;
  // The only default that depends on frozen: on in an unfrozen run, off in a frozen one.
  d["show_status"] = !frozen;
  d["use_knowledge"] = true;
  d["kb_chunks"] = 4;
  d["kb_max_chars"] = 3000;
  d["max_tokens"] = 300;
  d["api_type"] = "auto";
  d["provider"] = "orvik";
  d["orvik_key"] = "";
  d["orvik_api"] = build::kApiDefault;
  d["orvik_proto"] = "responses";
  d["extra_params"] = "";
  d["lines_above"] = 12;
  d["lines_below"] = 20;
  d["ollama_native"] = true;
  d["num_ctx"] = 8192;
  d["keep_alive"] = "2h";
  return d;
}

const json& DEFAULT_CFG() {
  // Built on the first call, so paths() is asked then and not during static initialization.
  static const json d = default_cfg(paths().frozen);
  return d;
}

// ---- conversions -------------------------------------------------------------------------

std::string json_text(const json& v) {
  // Strings come back without quotes, while booleans and null get Python's spelling, so a stored
  // true reads as "True".
  switch (v.type()) {
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case json::value_t::null: return "None";
    // Invalid UTF-8 is replaced here, because dump would otherwise throw on it.
    default: return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

namespace {
std::string trim_ws(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}
}  // namespace

long long json_int(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw ConfigValueError("cannot convert float " + json_text(v) + " to integer");
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string t = trim_ws(v.get<std::string>());
    // Outer whitespace is already gone, but the error below quotes the string as it was stored.
    if (const auto r = parse_integer(t)) return *r;
    throw ConfigValueError("invalid literal for int() with base 10: '" + v.get<std::string>() + "'");
  }
  throw ConfigValueError("int() argument must be a string or a number, not '" + std::string(v.type_name()) + "'");
}

double json_real(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string t = trim_ws(v.get<std::string>());
    if (const auto r = parse_real(t)) return *r;
    throw ConfigValueError("could not convert string to float: '" + v.get<std::string>() + "'");
  }
  throw ConfigValueError("float() argument must be a string or a number, not '" + std::string(v.type_name()) + "'");
}

bool json_truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::null: return false;
    // Only emptiness counts for a string, so "0" and "false" are both true.
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::number_integer: return v.get<long long>() != 0;
    case json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
    case json::value_t::number_float: return v.get<double>() != 0.0;
    case json::value_t::object:
    case json::value_t::array: return !v.empty();
    default: return true;
  }
}

// ---- Config ------------------------------------------------------------------------------

json Config::value(const std::string& key, const json& def) const {
  std::lock_guard lk(mu_);
  auto it = map_.find(key);
  // Returns a copy, so the caller can use it after the lock is released. A key stored as null
  // counts as present: def is not used, and str then yields "None" while integer throws.
  return it == map_.end() ? def : *it;
}

bool Config::contains(const std::string& key) const {
  std::lock_guard lk(mu_);
  return map_.contains(key);
}

std::string Config::str(const std::string& key, const std::string& def) const {
  return json_text(value(key, def));
}
long long Config::integer(const std::string& key, long long def) const { return json_int(value(key, def)); }
double Config::real(const std::string& key, double def) const { return json_real(value(key, def)); }
bool Config::flag(const std::string& key, bool def) const { return json_truthy(value(key, def)); }

void Config::set(const std::string& key, json v) {
  std::lock_guard lk(mu_);
  map_[key] = std::move(v);
}

void Config::update(const json& obj) {
  // Anything but an object is ignored. The merge is one level deep, so a nested object replaces
  // the old one whole, and holding the lock throughout keeps readers from seeing half an update.
  if (!obj.is_object()) return;
  std::lock_guard lk(mu_);
  for (auto it = obj.begin(); it != obj.end(); ++it) map_[it.key()] = it.value();
}

json Config::snapshot() const {
  std::lock_guard lk(mu_);
  return map_;
}

void Config::save(const std::string& path) const {
  // The lock is held through the write so that two saves never interleave and the file always
  // holds one complete state of the map.
  std::lock_guard lk(mu_);
  // Passing map_ selects the JSON overload, which takes no lock; the Config overload would call
  // back into this method.
  save_cfg(map_, path);
}

// ---- file --------------------------------------------------------------------------------

std::string dump_cfg(const json& map) { return map.dump(2, ' ', false, json::error_handler_t::replace); }

void write_file_atomic(const std::string& path, const std::string& data, unsigned mode) {
  // The temporary file sits beside the target so that the rename stays within one filesystem, and
  // the process id keeps two processes from sharing it.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  // The umask can narrow this mode, and a leftover file would keep its old one, hence the fchmod
  // that follows.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + tmp);
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < data.size()) {
    // A write may take fewer bytes than asked, so the loop continues from done.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::system_error(err, std::generic_category(), "write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "sync " + tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "rename " + tmp);
  }
}

bool save_cfg(const json& map, const std::string& path) {
  try {
    // Mode 0600 because the map holds api_key and orvik_key. An empty path means the default
    // location, and any exception becomes false.
    write_file_atomic(path.empty() ? paths().cfg_path : path, dump_cfg(map), 0600);
    return true;
  } catch (...) {
    return false;
  }
}

bool save_cfg(const Config& cfg, const std::string& path) {
  cfg.save(path);
  return true;
}

ConfigPtr load_cfg(const std::string& path_in) {
  const std::string path = path_in.empty() ? paths().cfg_path : path_in;
  json map = DEFAULT_CFG();
  struct stat st {};
  // Only a file that does not exist is created with the defaults; other stat errors go on to the
  // read attempt, which leaves the file untouched.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    save_cfg(map, path);
    return std::make_shared<Config>(std::move(map));
  }
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::make_shared<Config>(std::move(map));
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    json parsed = json::parse(text);
    if (!parsed.is_object()) return std::make_shared<Config>(std::move(map));
    // Files written before the provider existed keep using their own server.
    if (!parsed.contains("provider") && parsed.contains("api_base")) {
      const json& base = parsed["api_base"];
      // This must run before the merge, as map already has a default provider that would hide its
      // absence from the file. An empty api_base, or one equal to the default, keeps "orvik".
      if (json_truthy(base) && base != map["api_base"]) parsed["provider"] = "custom";
    }
    // Keys missing from the file keep their defaults, and unknown keys are carried along, so a
    // later save writes them back.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) map[it.key()] = it.value();
  } catch (const std::exception&) {
    // Malformed JSON gives plain defaults in memory, while the file stays as it is.
    return std::make_shared<Config>(DEFAULT_CFG());
  }
  return std::make_shared<Config>(std::move(map));
}

}  // namespace orvik
