#pragma once
// The service's settings: defaults, then the configuration file (JSON, must be readable by its owner
// only, since it may hold the upstream key and the store's password), then the environment
// (ORVIK_SERVICE_<KEY in capitals>, e.g. ORVIK_SERVICE_UPSTREAM_KEY). Nothing comes from the
// command line except the path of the file.
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace orvik::svc {

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::string listen = "127.0.0.1:8780";  // host:port; port 0 picks a free one
  std::string store = "sqlite:///var/lib/orvik-service/orvik.db";
  std::string upstream_url = "http://127.0.0.1:11434/v1";
  std::string upstream_protocol = "chat";  // "chat", "responses" or "ollama"
  std::string upstream_model = "qwen2.5:7b";
  std::string upstream_key;                // secret
  nlohmann::ordered_json upstream_extra = nlohmann::ordered_json::object();  // extra body fields
  double upstream_timeout = 120;           // seconds for the whole upstream answer
  double upstream_connect_timeout = 10;
  size_t max_body_bytes = size_t{16} << 20;  // request and upstream answer bodies
  std::string api = "responses";           // protocol the program is told to use (/me "api")
  long long gift = 10;                     // balance of a new key unless admin says otherwise
  std::map<std::string, long long> rules = {{"task", 2}, {"site_reward", 1}, {"site_minutes", 10}, {"rep", 2}};
  std::map<std::string, long long> caps = {{"trainer", 40}, {"site", 12}, {"chat", 10}};
  std::string timezone = "Europe/Moscow";  // where "today" starts and ends
  int threads = 2;                         // network threads
  int db_threads = 4;                      // store calls run here (and as many store connections)
  int auth_fail_limit = 10;                // failed key checks per address ...
  int auth_fail_window = 600;              // ... within this many seconds, then 429 until it passes
  bool trust_forwarded = false;            // take the client address from X-Real-IP (behind nginx)
  int hold_stale_seconds = 30;             // an instance silent this long has its open holds refunded
  double shutdown_grace = 0;               // seconds to finish requests on SIGTERM (0: upstream_timeout + 5)

  // --- earning: the Telegram bot, the site page, trainer credits ---
  std::string bot_token;                   // secret; empty: the bot does not run
  std::string bot_api = "https://api.telegram.org";  // Bot API base address
  std::string bot_name;                    // the bot's user name without "@", for links and texts
  std::string bot_chat;                    // id of the course's group chat where "+" replies count
  int bot_poll_seconds = 25;               // long-polling wait of one getUpdates
  std::string credit_secret;               // secret shared with the training site; empty: credits refused
  std::string site_url;                    // public address of the service, for links in the bot's texts
  int site_minute_seconds = 60;            // length of one "minute" of site presence (tests shorten it)
  int site_beat_seconds = 20;              // how often an open page reports presence
};

// The configuration file in effect: ORVIK_SERVICE_CONFIG, else /etc/orvik-service/config.json.
std::string default_config_path();

// Reads `path` (a missing file is fine, as long as `required` is false) and the environment.
// Throws SettingsError for a file others may read or write, bad JSON, unknown keys or bad values.
Settings load_settings(const std::string& path, bool required);

// Applies one JSON object of settings (tests and the loader).
void apply_settings(Settings& s, const nlohmann::ordered_json& obj);

}  // namespace orvik::svc
