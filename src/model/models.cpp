/*
 * Asks a model server which models it has, for display and for the log. list_models picks the
 * address by server type, lets failures out as exceptions and returns the names in display order,
 * with a special order for OpenRouter. ollama_check makes its own requests, logs what it learns
 * and lets no failure out. Both read answers through small helpers that treat an unexpected JSON
 * shape as nothing found.
 */
#include "model/models.h"

#include <algorithm>

#include "app/log.h"
#include "app/numbers.h"
#include "model/http.h"
#include "model/protocol.h"
#include "model/settings.h"

namespace orvik {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string cut_v1(const std::string& s) { return ends_with(s, "/v1") ? s.substr(0, s.size() - 3) : s; }

// An empty result tells callers to skip the entry; an id that is not a string is used in its text
// form.
std::string id_of(const json& entry) {
  if (!entry.is_object()) return "";
  auto it = entry.find("id");
  if (it == entry.end() || it->is_null()) return "";
  return json_text(*it);
}

// Compared as text, so a price may be a JSON string or a number. A missing price does not count as
// zero.
bool zero_price(const json& pricing, const char* key) {
  if (!pricing.is_object() || !pricing.contains(key)) return false;
  const std::string t = json_text(pricing[key]);
  return t == "0" || t == "0.0";
}

// A ":free" ending settles it alone; otherwise prompt and completion must both cost zero. The
// entry has to be an object, which a non-empty id from id_of ensures.
bool is_free(const json& entry, const std::string& id) {
  if (ends_with(id, ":free")) return true;
  const json pricing = entry.value("pricing", json());
  return zero_price(pricing, "prompt") && zero_price(pricing, "completion");
}

std::vector<std::string> names_of(const json& answer) {
  std::vector<std::string> names;
  if (!answer.is_object() || !answer.contains("models") || !answer["models"].is_array()) return names;
  for (const auto& m : answer["models"])
    if (m.is_object() && m.contains("name")) names.push_back(json_text(m["name"]));
  return names;
}

}  // namespace

std::vector<std::string> order_openrouter(const json& data) {
  std::vector<std::string> free, other;
  if (data.is_array()) {
    for (const auto& entry : data) {
      const std::string id = id_of(entry);
      if (id.empty()) continue;
      if (is_free(entry, id)) {
        // Left out here because it is placed by hand at the head of the result.
        if (id != "openrouter/free") free.push_back(id);
      } else if (id != "openrouter/auto") {
        other.push_back(id);
      }
    }
  }
  std::sort(free.begin(), free.end());
  std::sort(other.begin(), other.end());
  // For the ids "b", "c:free" and "a:free" the result is "openrouter/free", "a:free", "c:free",
  // "openrouter/auto", "b". Empty data still yields the two fixed entries.
  std::vector<std::string> out{"openrouter/free"};
  out.insert(out.end(), free.begin(), free.end());
  out.push_back("openrouter/auto");
  out.insert(out.end(), other.begin(), other.end());
  return out;
}

std::vector<std::string> list_models(const Config& cfg) {
  HeaderList headers;
  const std::string key = cfg.str("api_key", "");
  if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + key);
  const std::string proxy = cfg.str("proxy", "");
  const std::string root = api_root(cfg);
  if (is_ollama(cfg)) {
    // Ollama's tag list lives beside the "/v1" interface, not under it, so a root of "host/v1"
    // becomes "host/api/tags".
    const std::string url = cut_v1(root) + "/api/tags";
    const HttpResponse r = http_get(url, headers, 15, proxy);
    raise_for_status(r, url);
    std::vector<std::string> names = names_of(json::parse(r.body));
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::string url = root + "/models";
  const HttpResponse r = http_get(url, headers, 20, proxy);
  raise_for_status(r, url);
  const json answer = json::parse(r.body);
  const json data = answer.is_object() ? answer.value("data", json::array()) : json::array();
  if (root.find("openrouter.ai") != std::string::npos) return order_openrouter(data);
  std::vector<std::string> ids;
  if (data.is_array()) {
    for (const auto& entry : data) {
      std::string id = id_of(entry);
      if (id.empty()) continue;
      // Searches from the start after each removal until no "models/" (7 characters) is left:
      // "models/abc" becomes "abc".
      for (size_t p; (p = id.find("models/")) != std::string::npos;) id.erase(p, 7);
      ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> ollama_ps_lines(const json& ps) {
  std::vector<std::string> lines;
  const json models = ps.is_object() ? ps.value("models", json::array()) : json::array();
  if (!models.is_array() || models.empty()) {
    lines.push_back("  в памяти моделей нет — первая загрузка займёт время");
    return lines;
  }
  constexpr double kGiB = 1073741824.0;
  for (const auto& m : models) {
    // A missing or non-numeric size counts as 0, so one odd entry does not stop the listing.
    auto num = [&](const char* k) { return m.is_object() && m.contains(k) && m[k].is_number() ? m[k].get<double>() : 0.0; };
    const double size = num("size") / kGiB;
    const double vram = num("size_vram") / kGiB;
    std::string line = "  в памяти: " + (m.is_object() && m.contains("name") ? json_text(m["name"]) : std::string()) +
                       " — " + format_fixed(size, 1) + " ГБ, из них на GPU " + format_fixed(vram, 1) + " ГБ";
    // At 6 GB with 2 GB on the GPU, 2 < 3 gives the warning; exactly half does not. A size of 0,
    // as for a missing field, gives none.
    if (size != 0 && vram < size / 2) line += "  ⚠ модель работает на CPU — будет медленно";
    lines.push_back(line);
  }
  return lines;
}

void ollama_check(const Config& cfg) {
  try {
    if (!is_ollama(cfg)) {
      std::string line = "API: " + cfg.str("api_base", "") + " (" + api_type(cfg) + "), модель " + cfg.str("model", "");
      const json extra = extra_request_params(cfg);
      if (!extra.empty()) line += ", доп. параметры " + extra.dump(-1, ' ', false, json::error_handler_t::replace);
      log(line);
      return;
    }
    const std::string addr = ollama_address(cfg);
    std::vector<std::string> names;
    try {
      // Sent with a short limit of 5 s and with neither key nor proxy, unlike the request in
      // list_models.
      const HttpResponse r = http_get(addr + "/api/tags", {}, 5, "");
      raise_for_status(r, addr + "/api/tags");
      names = names_of(json::parse(r.body));
    } catch (const HttpError& e) {
      // Has to come before the std::exception handler, as HttpError derives from it; that handler
      // is left with failures such as an answer that is not JSON.
      log("✗ Ollama недоступна по " + addr + ": " + e.kind() + ". Запущено ли приложение Ollama?");
      return;
    } catch (const std::exception&) {
      log("✗ Ollama недоступна по " + addr + ": InvalidJSON. Запущено ли приложение Ollama?");
      return;
    }
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    log("Ollama отвечает. Скачанные модели: " + (names.empty() ? std::string("нет") : joined));
    const std::string model = cfg.str("model", "qwen2.5:7b");
    // Ollama lists names with their tag, so "abc" is looked up as "abc:latest" while "abc:7b" is
    // taken as it is.
    const std::string wanted = model.find(':') != std::string::npos ? model : model + ":latest";
    if (std::find(names.begin(), names.end(), wanted) == names.end())
      log("✗ Модели " + model + " нет в Ollama. Выполните: ollama pull " + model);
    try {
      const HttpResponse r = http_get(addr + "/api/ps", {}, 5, "");
      raise_for_status(r, addr + "/api/ps");
      for (const auto& line : ollama_ps_lines(json::parse(r.body))) log(line);
    } catch (const std::exception&) {
      // The running-models list is a nicety; its absence says nothing about the server.
    }
  } catch (const std::exception& e) {
    log("✗ проверка сервера не удалась: " + std::string(e.what()));
  }
}

}  // namespace orvik
