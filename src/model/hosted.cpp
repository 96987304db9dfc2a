/*
 * Checks the user's key with the hosted service and gets the model ready at program start.
 * run_warm_up branches on the configured service: the hosted one goes to refresh_account, which
 * calls orvik_me and hands the result to the interface through the queue, while an own server gets
 * a diagnosis and a tiny chat request. orvik_me reports failures by exception, and its caller here
 * turns them into log lines or queue messages.
 */
#include "model/hosted.h"

#include <chrono>

#include "app/log.h"
#include "app/numbers.h"
#include "app/utf8.h"
#include "model/account.h"
#include "model/api_error.h"
#include "model/chat.h"
#include "model/http.h"
#include "model/models.h"
#include "model/protocol.h"
#include "model/settings.h"

namespace orvik {

namespace {
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
}  // namespace

std::string orvik_me_url(const Config& cfg) {
  // The slash goes first, then the suffix: "host/v1/" becomes "host/v1", then "host", then
  // "host/me". In the other order the suffix test would miss.
  std::string base = cfg.str("orvik_api", "");
  if (base.empty()) base = json_text(DEFAULT_CFG().value("orvik_api", json("")));
  base = rstrip_slash(base);
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) base.resize(base.size() - 3);
  return base + "/me";
}

json orvik_me(const Config& cfg, const std::optional<std::string>& key_in) {
  const std::string url = orvik_me_url(cfg);
  const std::string key = upper_ascii(utf8::strip(key_in ? *key_in : cfg.str("orvik_key", "")));
  HttpResponse r;
  try {
    r = http_get(url, {{"Authorization", "Bearer " + key}}, 15, cfg.str("proxy", ""));
  } catch (const HttpError& e) {
    throw ApiError("Нет связи с сервером Орвика: " + e.kind());
  }
  // Stays an empty object when the body is not a JSON object, so an HTML error page still reaches
  // the status checks below.
  json data = json::object();
  try {
    json parsed = json::parse(r.body);
    if (parsed.is_object()) data = std::move(parsed);
  } catch (const std::exception&) {
  }
  const std::string msg = service_error_message(r.body);
  if (r.status == 401) throw BadKey(msg.empty() ? "Неверный ключ" : msg);
  if (r.status == 429) throw ApiError(msg.empty() ? "Слишком много попыток. Подождите 10 минут." : msg);
  if (r.status != 200) throw ApiError(msg.empty() ? "Сервер Орвика ответил " + std::to_string(r.status) : msg);
  // Reached only with status 200, so a failed check does not overwrite the stored account.
  ACCOUNT.set_from_me(data);
  return data;
}

void refresh_account(const ConfigPtr& cfg, const UiQueuePtr& q, const std::string& save_path) {
  try {
    const json data = orvik_me(*cfg);
    const json api = data.value("api", json());
    const std::string proto = api.is_null() ? "" : json_text(api);
    // The fallback "responses" means that an unset protocol causes no write to disk when the
    // service asks for that same one.
    if (!proto.empty() && proto != cfg->str("orvik_proto", "responses")) {
      // Config guards the map and the file write with one lock, so this background write and
      // save cannot tear a save made on the interface thread.
      cfg->set("orvik_proto", proto);
      cfg->save(save_path);
    }
    const std::string name = data.contains("name") && data["name"].is_string() ? data["name"].get<std::string>() : "";
    const json bal = data.value("balance", json());
    log("Орвик: " + (name.empty() ? std::string("вход выполнен") : name) + ", запросов " +
        (bal.is_null() ? std::string("?") : json_text(bal)));
    q->post("account", data);
  } catch (const BadKey&) {
    // Only a rejected key asks for a new login; lost connections and rate limits go to the handler
    // below and are just logged.
    q->post("login", "Ключ больше не действует — возможно, его сменили в боте. Введите новый.");
  } catch (const std::exception& e) {
    log("Орвик: не удалось проверить ключ: " + std::string(e.what()));
  }
}

void run_warm_up(const ConfigPtr& cfg, const UiQueuePtr& q) {
  try {
    if (is_orvik(*cfg)) {
      if (!cfg->str("orvik_key", "").empty()) refresh_account(cfg, q);
      return;
    }
    ollama_check(*cfg);
  } catch (const std::exception& e) {
    log("Прогрев не удался: " + std::string(e.what()));
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  log("Прогрев: загружаю модель в память…");
  try {
    const json messages = json::array({{{"role", "user"}, {"content", "ок"}}});
    // One token is enough: the point is to load the model, and the answer itself is dropped.
    chat(cfg, messages, {}, false, 1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    log("Прогрев готов за " + format_fixed(s, 1) + " с — модель в памяти");
    // Asked again because the model is now loaded, so the log can show how much of it sits on the
    // GPU.
    if (is_ollama(*cfg)) ollama_check(*cfg);
  } catch (const std::exception& e) {
    log("Прогрев не удался: " + std::string(e.what()));
  }
}

}  // namespace orvik
