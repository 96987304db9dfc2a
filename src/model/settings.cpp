/*
 * Turns the stored configuration into the facts a model request needs: which settings apply, which
 * protocol to speak, which base address to use and which extra body fields to send. The protocol
 * choice goes from explicit settings to the shape of the address, and only then to a network
 * probe. Probe results live in a map shared by all threads and guarded by a mutex, so a call that
 * reaches that stage may block on HTTP or on another thread's probe.
 */
#include "model/settings.h"

#include <QString>
#include <future>
#include <map>
#include <mutex>

#include "app/log.h"
#include "app/utf8.h"
#include "model/http.h"

namespace orvik {

std::string rstrip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

namespace {
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
std::string cut_tail(const std::string& s, const std::string& tail) {
  return ends_with(s, tail) ? s.substr(0, s.size() - tail.size()) : s;
}
// Changes only the bytes a to z; the bytes of multi-byte UTF-8 characters lie outside that range
// and pass through intact.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
}  // namespace

bool ends_with_responses(const std::string& base) {
  return ends_with(base, "/responses") || ends_with(base, "/responses/");
}

bool is_orvik(const Config& cfg) { return cfg.str("provider", "orvik") == "orvik"; }

ConfigPtr effective_cfg(const ConfigPtr& cfg) {
  if (!is_orvik(*cfg)) return cfg;
  // The copy starts from all current settings, so anything not overwritten below carries over,
  // while later writes to the result do not reach the caller's object.
  json m = cfg->snapshot();
  std::string base = cfg->str("orvik_api", "");
  if (base.empty()) base = json_text(DEFAULT_CFG().value("orvik_api", json("")));
  m["api_base"] = rstrip_slash(base);
  m["api_key"] = upper_ascii(utf8::strip(cfg->str("orvik_key", "")));
  m["model"] = "orvik";
  m["extra_params"] = "";
  m["api_type"] = cfg->str("orvik_proto", "responses") == "responses" ? "responses" : "chat";
  // Makes is_ollama() return at its first check, so the hosted address is never probed.
  m["ollama_native"] = "false";
  return std::make_shared<Config>(std::move(m));
}

std::string api_root(const Config& cfg) {
  std::string base = rstrip_slash(cfg.str("api_base", ""));
  // Slashes go first so the tail can match, and at most one tail is cut:
  // "host/v1/chat/completions/" becomes "host/v1".
  for (const char* tail : {"/responses", "/chat/completions"}) {
    if (ends_with(base, tail)) return cut_tail(base, tail);
  }
  return base;
}

std::string ollama_address(const Config& cfg) { return cut_tail(rstrip_slash(cfg.str("api_base", "")), "/v1"); }

std::string api_type(const Config& cfg) {
  const std::string t = utf8::lower(cfg.str("api_type", "auto"));
  if (t == "chat" || t == "responses" || t == "ollama") return t;
  // Reached for "auto" and for any unrecognised value.
  if (ends_with_responses(cfg.str("api_base", ""))) return "responses";
  return is_ollama(cfg) ? "ollama" : "chat";
}

json extra_request_params(const Config& cfg) {
  const json raw = cfg.value("extra_params", "");
  if (raw.is_object()) return raw;
  if (raw.is_null()) return json::object();
  const std::string text = utf8::strip(json_text(raw));
  if (text.empty()) return json::object();
  // Allows the braces to be omitted: "top_k": 5 is parsed as {"top_k": 5}.
  const std::string src = text[0] == '{' ? text : "{" + text + "}";
  try {
    json parsed = json::parse(src);
    return parsed.is_object() ? parsed : json::object();
  } catch (const std::exception&) {
    log("✗ «Доп. параметры» не JSON, пропускаю: " + utf8::cut(text, 80));
    return json::object();
  }
}

namespace {

// Guards g_probe only; it is not held while a probe runs, so a slow server does not delay lookups
// of other addresses.
std::mutex g_probe_mu;
// Each address maps to the one probe that answers for it; later and concurrent callers share it,
// so an address is probed and logged once per run.
std::map<std::string, std::shared_future<bool>> g_probe;

bool names_cloud(const std::string& addr) {
  for (const char* name : {"openai", "openrouter", "deepseek", "groq", "anthropic", "together", "mistral"})
    if (addr.find(name) != std::string::npos) return true;
  return false;
}

bool probe(const std::string& addr) {
  if (names_cloud(addr)) return false;
  try {
    const HttpResponse r = http_get(addr + "/api/version", {}, 3.0, "");
    return r.status == 200 && r.body.find("version") != std::string::npos;
  } catch (const std::exception&) {
    // A timeout or refused connection counts as "not Ollama", and that answer stays cached like
    // any other.
    return false;
  }
}

}  // namespace

void clear_ollama_probe() {
  std::lock_guard lk(g_probe_mu);
  g_probe.clear();
}

bool is_ollama(const Config& cfg) {
  const std::string native = utf8::lower(cfg.str("ollama_native", "auto"));
  // Checked first, so a negative value here wins even over api_type "ollama".
  if (native == "false" || native == "0" || native == "нет" || native == "no") return false;
  const std::string t = utf8::lower(cfg.str("api_type", "auto"));
  if (t == "chat" || t == "responses" || ends_with_responses(cfg.str("api_base", ""))) return false;
  if (t == "ollama") return true;
  if (native == "always" || native == "force" || native == "всегда") return true;
  const std::string addr = ollama_address(cfg);
  if (addr.find(":11434") != std::string::npos) return true;

  std::shared_future<bool> answer;
  std::promise<bool> mine;
  bool owner = false;
  {
    std::lock_guard lk(g_probe_mu);
    auto it = g_probe.find(addr);
    if (it == g_probe.end()) {
      // The future enters the map before the lock is released, so a concurrent caller finds it and
      // waits instead of probing again.
      answer = mine.get_future().share();
      g_probe.emplace(addr, answer);
      owner = true;
    } else {
      answer = it->second;
    }
  }
  if (owner) {
    const bool yes = probe(addr);
    log(addr + ": " + (yes ? "это Ollama — включаю её родной API" : "не Ollama — OpenAI-совместимый API"));
    mine.set_value(yes);
  }
  // Returns at once for the owner, while other callers block until set_value().
  return answer.get();
}

}  // namespace orvik
