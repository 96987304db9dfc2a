/*
 * Turns a client's request body into a checked ClientCall, that call into an upstream request, and
 * the upstream's reply back into the JSON shape the client expects. Both client protocols meet in
 * one form, a list of chat messages, so the code after read_client_call sees a single layout. The
 * functions share no state: the caller carries ClientCall, UpstreamCall and UpstreamAnswer from
 * one step to the next, and must pass the same protocol and kind strings along. Bad client input
 * raises BadRequest, while a blank upstream answer raises a plain runtime_error, so the two can be
 * told apart.
 */
#include "convert.h"

#include "model/protocol.h"

namespace orvik::svc {

namespace {

// A missing key, a value of another type and a non-object all read as "", so callers cannot tell
// them from a real empty string.
std::string str_of(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only JSON integers count: 500 gives 500, but 500.0 or "500" gives -1, the same as a missing
// field.
long long int_of(const json& obj, const char* key) {
  if (!obj.is_object()) return -1;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<long long>() : -1;
}

bool wants_json(const json& format) {
  const std::string t = str_of(format, "type");
  return t == "json_object" || t == "json_schema";
}

// One Responses content part as a chat part; null for parts that carry nothing we forward.
json chat_part(const json& p) {
  const std::string type = str_of(p, "type");
  if (type == "input_text" || type == "output_text" || type == "text") return {{"type", "text"}, {"text", str_of(p, "text")}};
  if (type == "input_image") {
    std::string url = str_of(p, "image_url");
    // The address may be a plain string or an object holding url. The contains() test must come
    // first, because operator[] on a const object needs the key to exist.
    if (url.empty() && p.contains("image_url") && p["image_url"].is_object()) url = str_of(p["image_url"], "url");
    if (url.empty()) throw BadRequest("Картинка без адреса: нужен image_url с data:image/…;base64");
    return {{"type", "image_url"}, {"image_url", {{"url", url}}}};
  }
  // Already in chat form, so it is passed on whole, including fields not looked at here.
  if (type == "image_url") return p;
  return nullptr;
}

// Text stays as it is, and an array is converted part by part. Parts of unknown type are dropped
// silently, so a list holding only such parts becomes an empty array, not an error.
json chat_content(const json& content) {
  if (content.is_string()) return content;
  if (!content.is_array()) throw BadRequest("Непонятное содержимое сообщения");
  json parts = json::array();
  for (const auto& p : content) {
    json c = chat_part(p);
    if (!c.is_null()) parts.push_back(std::move(c));
  }
  return parts;
}

// Runs on the converted messages, so it covers both protocols. It asks only that content is
// present, not that it is non-empty.
void check_messages(const json& messages) {
  if (!messages.is_array() || messages.empty()) throw BadRequest("В запросе нет сообщений");
  for (const auto& m : messages) {
    if (!m.is_object() || !m.contains("content")) throw BadRequest("Сообщение без содержимого");
    const std::string role = str_of(m, "role");
    if (role != "system" && role != "user" && role != "assistant" && role != "developer")
      throw BadRequest("Неизвестная роль сообщения «" + role + "»");
  }
}

}  // namespace

json responses_input_to_messages(const json& input, const json& instructions) {
  json out = json::array();
  if (instructions.is_string() && !instructions.get<std::string>().empty())
    out.push_back({{"role", "system"}, {"content", instructions}});
  if (input.is_string()) {
    out.push_back({{"role", "user"}, {"content", input}});
    return out;
  }
  if (!input.is_array()) throw BadRequest("Поле input должно быть текстом или списком");
  for (const auto& item : input) {
    if (!item.is_object()) throw BadRequest("Непонятный элемент input");
    const std::string type = str_of(item, "type");
    // An item with no type counts as a message, so the short form with just role and content
    // works.
    if (!type.empty() && type != "message") continue;  // tool outputs and the like are not ours
    std::string role = str_of(item, "role");
    if (role == "developer") role = "system";
    // A missing role becomes "user" and a missing content becomes empty text, but an explicit null
    // content reaches chat_content and is refused.
    out.push_back({{"role", role.empty() ? "user" : role}, {"content", chat_content(item.value("content", json("")))}});
  }
  return out;
}

ClientCall read_client_call(const std::string& proto, const json& body) {
  if (!body.is_object()) throw BadRequest("Тело запроса должно быть объектом JSON");
  const std::string model = str_of(body, "model");
  if (model != "orvik") throw BadRequest("Неизвестная модель «" + model + "»: здесь есть только «orvik»");
  // Only a literal true is refused; false, null or an absent field passes.
  if (body.value("stream", json(false)) == json(true)) throw BadRequest("Потоковые ответы не поддерживаются");
  ClientCall c;
  c.proto = proto;
  if (proto == "responses") {
    // A missing input arrives as null, which is neither text nor list, and is refused there.
    c.messages = responses_input_to_messages(body.value("input", json()), body.value("instructions", json()));
    c.n_out = std::max(0LL, int_of(body, "max_output_tokens"));
    const json text = body.value("text", json());
    c.json_mode = text.is_object() && wants_json(text.value("format", json()));
  } else {
    // A missing list becomes null here and is refused by check_messages below. The loop rewrites
    // only content that is present and not text.
    c.messages = body.value("messages", json());
    if (c.messages.is_array())
      for (auto& m : c.messages)
        if (m.is_object() && m.contains("content") && !m["content"].is_string()) m["content"] = chat_content(m["content"]);
    long long n = int_of(body, "max_completion_tokens");
    // max_tokens is read only when the newer field gave a negative value: with
    // max_completion_tokens absent and max_tokens 500 the limit is 500, while an explicit 0 stops
    // the fallback and means no limit was asked for.
    if (n < 0) n = int_of(body, "max_tokens");
    c.n_out = std::max(0LL, n);
    c.json_mode = wants_json(body.value("response_format", json()));
  }
  check_messages(c.messages);
  return c;
}

UpstreamCall plan_upstream(const Settings& s, const ClientCall& call) {
  Config cfg(json{{"api_base", s.upstream_url},
                  {"model", s.upstream_model},
                  {"api_type", s.upstream_protocol},
                  {"extra_params", s.upstream_extra}});
  // A zero n_out is handed over as nullopt, so answer_limit sees "not given" and not a limit of
  // zero tokens.
  ChatPlan plan = build_chat_plan(cfg, s.upstream_protocol, call.messages, call.json_mode,
                                  answer_limit(cfg, call.n_out ? std::optional<long long>(call.n_out) : std::nullopt));
  return UpstreamCall{plan.kind, plan.url, std::move(plan.body)};
}

UpstreamAnswer read_upstream_answer(const std::string& kind, const json& answer) {
  UpstreamAnswer a;
  a.text = answer_text(kind, answer);
  // A null or blank content (a refusal, a tool call, an exhausted limit) is no answer to charge for.
  if (a.text.find_first_not_of(" \t\r\n") == std::string::npos) throw std::runtime_error("модель вернула пустой ответ");
  if (kind == "ollama") {
    a.input_tokens = int_of(answer, "prompt_eval_count");
    a.output_tokens = int_of(answer, "eval_count");
  } else {
    // The guard is needed because value() throws on a non-object. A null usage then makes both
    // counts -1.
    const json usage = answer.is_object() ? answer.value("usage", json()) : json();
    a.input_tokens = int_of(usage, kind == "responses" ? "input_tokens" : "prompt_tokens");
    a.output_tokens = int_of(usage, kind == "responses" ? "output_tokens" : "completion_tokens");
  }
  return a;
}

json client_answer(const std::string& proto, const UpstreamAnswer& a, const std::string& id, long long created) {
  // Unknown counts of -1 become 0 before the sum: 120 tokens in and an unknown output give a total
  // of 120, not 119.
  const long long in = std::max(0LL, a.input_tokens);
  const long long out = std::max(0LL, a.output_tokens);
  if (proto == "responses") {
    // One id serves both the response and its single message, told apart by prefix. The cached and
    // reasoning counts are fixed zeros, since UpstreamAnswer does not carry them.
    return json{{"id", "resp_" + id},
                {"object", "response"},
                {"created_at", created},
                {"status", "completed"},
                {"error", nullptr},
                {"incomplete_details", nullptr},
                {"instructions", nullptr},
                {"model", "orvik"},
                {"output",
                 json::array({json{{"type", "message"},
                                   {"id", "msg_" + id},
                                   {"status", "completed"},
                                   {"role", "assistant"},
                                   {"content", json::array({json{{"type", "output_text"},
                                                                 {"text", a.text},
                                                                 {"annotations", json::array()},
                                                                 {"logprobs", json::array()}}})}}})},
                {"parallel_tool_calls", false},
                {"metadata", json::object()},
                {"tool_choice", "none"},
                {"tools", json::array()},
                {"temperature", nullptr},
                {"top_p", nullptr},
                {"usage",
                 {{"input_tokens", in},
                  {"input_tokens_details", {{"cached_tokens", 0}}},
                  {"output_tokens", out},
                  {"output_tokens_details", {{"reasoning_tokens", 0}}},
                  {"total_tokens", in + out}}}};
  }
  // Any protocol other than "responses" gets this form.
  return json{{"id", "chatcmpl-" + id},
              {"object", "chat.completion"},
              {"created", created},
              {"model", "orvik"},
              {"choices", json::array({json{{"index", 0},
                                            {"message", {{"role", "assistant"}, {"content", a.text}, {"refusal", nullptr}}},
                                            {"logprobs", nullptr},
                                            {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", in}, {"completion_tokens", out}, {"total_tokens", in + out}}}};
}

}  // namespace orvik::svc
