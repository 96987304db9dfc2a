/*
 * Builds the Settings that the service runs with and stops on the first value it cannot accept.
 * load_settings passes the file's object and then the environment's through the same
 * apply_settings, so both layers share one key list and one set of range checks. The environment
 * supplies only strings, so the as_* converters take a setting either in its JSON type or as text.
 * The file layer is checked on its own first: a bad value there fails even when the environment
 * would override it.
 */
#include "settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Declared outside the namespace on purpose: inside orvik::svc it would name a different variable
// from the C library's.
extern char** environ;

namespace orvik::svc {

using json = nlohmann::ordered_json;

std::string default_config_path() {
  const char* p = std::getenv("ORVIK_SERVICE_CONFIG");
  // A variable that is set but empty counts as unset.
  return p && *p ? p : "/etc/orvik-service/config.json";
}

namespace {

// JSON numbers must be integers, so 5.0 is refused. Text must be consumed whole: "12" gives 12,
// but for "12s" stoll uses 2 of 3 characters and control falls to the throw at the end, as it does
// for text that is empty or out of range.
long long as_int(const json& v, const std::string& key) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_string()) {
    try {
      size_t used = 0;
      const long long n = std::stoll(v.get<std::string>(), &used);
      if (used == v.get<std::string>().size()) return n;
    } catch (const std::exception&) {
    }
  }
  throw SettingsError("настройка " + key + ": нужно целое число");
}

double as_real(const json& v, const std::string& key) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      size_t used = 0;
      const double d = std::stod(v.get<std::string>(), &used);
      if (used == v.get<std::string>().size()) return d;
    } catch (const std::exception&) {
    }
  }
  throw SettingsError("настройка " + key + ": нужно число");
}

// Cannot fail on type: a non-string becomes its JSON text, so an unquoted "bot_chat": -1005 is
// stored as "-1005".
std::string as_str(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Going through as_str lets the JSON numbers 1 and 0 work like the strings. Matching is
// case-sensitive, so "True" is refused.
bool as_bool(const json& v, const std::string& key) {
  if (v.is_boolean()) return v.get<bool>();
  const std::string t = as_str(v);
  if (t == "1" || t == "true" || t == "yes") return true;
  if (t == "0" || t == "false" || t == "no" || t.empty()) return false;
  throw SettingsError("настройка " + key + ": нужно true или false");
}

// A string is parsed as JSON, which is how a whole object fits into one environment variable.
json as_object(const json& v, const std::string& key) {
  json o = v;
  if (v.is_string()) {
    try {
      o = json::parse(v.get<std::string>());
    } catch (const std::exception&) {
      throw SettingsError("настройка " + key + ": нужен объект JSON");
    }
  }
  if (!o.is_object()) throw SettingsError("настройка " + key + ": нужен объект JSON");
  return o;
}

// The names already in target are the permitted ones, and those absent from obj keep their values:
// {"task": 3} changes task and leaves rep at 2.
void apply_map(std::map<std::string, long long>& target, const json& obj, const std::string& key) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!target.count(it.key())) throw SettingsError("настройка " + key + ": неизвестное поле " + it.key());
    target[it.key()] = as_int(it.value(), key + "." + it.key());
  }
}

}  // namespace

// Overwrites only the keys present in obj. It works in place, so after a throw s may be half
// updated and should be dropped, as load_settings does with its local copy.
void apply_settings(Settings& s, const json& obj) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    const json& v = it.value();
    if (k == "listen") s.listen = as_str(v);
    else if (k == "store") s.store = as_str(v);
    else if (k == "upstream_url") s.upstream_url = as_str(v);
    else if (k == "upstream_protocol") s.upstream_protocol = as_str(v);
    else if (k == "upstream_model") s.upstream_model = as_str(v);
    else if (k == "upstream_key") s.upstream_key = as_str(v);
    else if (k == "upstream_extra") s.upstream_extra = as_object(v, k);
    else if (k == "upstream_timeout") s.upstream_timeout = as_real(v, k);
    else if (k == "upstream_connect_timeout") s.upstream_connect_timeout = as_real(v, k);
    else if (k == "max_body_bytes") s.max_body_bytes = static_cast<size_t>(as_int(v, k));
    else if (k == "api") s.api = as_str(v);
    else if (k == "gift") s.gift = as_int(v, k);
    else if (k == "rules") apply_map(s.rules, as_object(v, k), k);
    else if (k == "caps") apply_map(s.caps, as_object(v, k), k);
    else if (k == "timezone") s.timezone = as_str(v);
    else if (k == "threads") s.threads = static_cast<int>(as_int(v, k));
    else if (k == "db_threads") s.db_threads = static_cast<int>(as_int(v, k));
    else if (k == "auth_fail_limit") s.auth_fail_limit = static_cast<int>(as_int(v, k));
    else if (k == "auth_fail_window") s.auth_fail_window = static_cast<int>(as_int(v, k));
    else if (k == "trust_forwarded") s.trust_forwarded = as_bool(v, k);
    else if (k == "hold_stale_seconds") s.hold_stale_seconds = static_cast<int>(as_int(v, k));
    else if (k == "shutdown_grace") s.shutdown_grace = as_real(v, k);
    else if (k == "bot_token") s.bot_token = as_str(v);
    else if (k == "bot_api") s.bot_api = as_str(v);
    else if (k == "bot_name") s.bot_name = as_str(v);
    else if (k == "bot_chat") s.bot_chat = as_str(v);
    else if (k == "bot_poll_seconds") s.bot_poll_seconds = static_cast<int>(as_int(v, k));
    else if (k == "credit_secret") s.credit_secret = as_str(v);
    else if (k == "site_url") s.site_url = as_str(v);
    else if (k == "site_minute_seconds") s.site_minute_seconds = static_cast<int>(as_int(v, k));
    else if (k == "site_beat_seconds") s.site_beat_seconds = static_cast<int>(as_int(v, k));
    else throw SettingsError("неизвестная настройка " + k);
  }
  // These checks read the merged s, not obj, so they also cover values left from the defaults or
  // an earlier layer.
  if (s.upstream_protocol != "chat" && s.upstream_protocol != "responses" && s.upstream_protocol != "ollama")
    throw SettingsError("upstream_protocol: chat, responses или ollama");
  if (s.threads < 1 || s.db_threads < 1) throw SettingsError("threads и db_threads: не меньше 1");
  if (s.upstream_timeout <= 0 || s.upstream_connect_timeout <= 0) throw SettingsError("таймауты должны быть больше 0");
  if (s.hold_stale_seconds < 1) throw SettingsError("hold_stale_seconds: не меньше 1");
  if (s.bot_poll_seconds < 0 || s.bot_poll_seconds > 50) throw SettingsError("bot_poll_seconds: от 0 до 50");
  if (s.site_minute_seconds < 1 || s.site_beat_seconds < 1)
    throw SettingsError("site_minute_seconds и site_beat_seconds: не меньше 1");
}

Settings load_settings(const std::string& path, bool required) {
  Settings s;
  struct stat st {};
  // The mask below tests the group and other bits: mode 0640 & 077 leaves 040 and is refused, 0600
  // leaves 0 and passes.
  if (::stat(path.c_str(), &st) == 0) {
    // The file may hold the upstream key and the store's password: only its owner may read it.
    if (st.st_mode & 077)
      throw SettingsError("файл настроек " + path + " доступен не только владельцу: выполните chmod 600");
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // Catches a file that exists but could not be opened.
    if (!in.good() && !in.eof()) throw SettingsError("не читается файл настроек " + path);
    json obj;
    try {
      obj = json::parse(ss.str());
    } catch (const std::exception& e) {
      throw SettingsError("файл настроек " + path + " не JSON: " + e.what());
    }
    // An array would otherwise reach it.key() in apply_settings, which throws the JSON library's
    // own exception instead of SettingsError.
    if (!obj.is_object()) throw SettingsError("файл настроек " + path + ": нужен объект JSON");
    apply_settings(s, obj);
  } else if (required) {
    throw SettingsError("нет файла настроек " + path);
  }
  // The environment overrides the file, key by key.
  json env = json::object();
  const std::string prefix = "ORVIK_SERVICE_";
  for (char** e = environ; e && *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind(prefix, 0) != 0) continue;
    // Splits at the first "=", so a value may itself contain "=".
    const auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string key = kv.substr(prefix.size(), eq - prefix.size());
    // CONFIG names the file itself (default_config_path) and is not a setting; apply_settings
    // would reject it as unknown.
    if (key == "CONFIG") continue;
    // ORVIK_SERVICE_DB_THREADS=8 becomes db_threads with the string "8", which as_int turns into
    // 8. The cast is needed because tolower is undefined for negative values.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    env[key] = kv.substr(eq + 1);
  }
  apply_settings(s, env);
  return s;
}

}  // namespace orvik::svc
