/*
 * Translates between the program's chat messages and three wire protocols: chat completions,
 * Responses and Ollama. build_chat_plan turns messages and settings into an address and a JSON
 * body; answer_text takes the text out of the reply and has to be given the same kind, as each
 * protocol puts it elsewhere. For a refused request, fallback_for and is_transient_status judge
 * the answer, and further helpers word the error or the log line. Nothing here sends a request or
 * keeps state between calls.
 */
#include "model/protocol.h"

#include <cstdio>
#include <stdexcept>

#include "app/log.h"
#include "app/numbers.h"
#include "app/utf8.h"
#include "model/api_error.h"
#include "model/settings.h"

namespace orvik {

namespace {

// Any other shape gives "", so the converters can walk messages and answers without checking each
// level first.
std::string str_field(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string image_url_of(const json& part) {
  // The address may be an object with "url" or a plain string; both forms are accepted.
  const json& iu = part.contains("image_url") ? part["image_url"] : json();
  if (iu.is_object()) return str_field(iu, "url");
  if (iu.is_string()) return iu.get<std::string>();
  return "";
}

}  // namespace

// ---- messages --------------------------------------------------------------------------------

json to_responses_input(const json& messages) {
  json out = json::array();
  for (const auto& m : messages) {
    json item = json::object();
    item["role"] = m.value("role", json("user"));
    const json content = m.value("content", json(""));
    // Only content made of parts needs renaming; other content is copied as it is. Parts that are
    // neither text nor image are dropped, so a text, an unknown part and an image come out as
    // input_text and input_image.
    if (content.is_array()) {
      json parts = json::array();
      for (const auto& p : content) {
        const std::string type = str_field(p, "type");
        if (type == "text") {
          parts.push_back({{"type", "input_text"}, {"text", str_field(p, "text")}});
        } else if (type == "image_url") {
          parts.push_back({{"type", "input_image"}, {"image_url", image_url_of(p)}});
        }
      }
      item["content"] = parts;
    } else {
      item["content"] = content;
    }
    out.push_back(item);
  }
  return out;
}

std::string responses_text(const json& answer) {
  if (!answer.is_object()) return "";
  // The ready-made output_text wins when it is filled; otherwise the text is gathered from the
  // message items of the output.
  if (auto it = answer.find("output_text"); it != answer.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  std::string out;
  bool first = true;
  auto outputs = answer.find("output");
  if (outputs == answer.end() || !outputs->is_array()) return "";
  for (const auto& item : *outputs) {
    if (str_field(item, "type") != "message") continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const auto& c : *content) {
      const std::string type = str_field(c, "type");
      if (type != "output_text" && type != "text") continue;
      const std::string text = str_field(c, "text");
      // Empty pieces add no line break: "a", "" and "b" come out as two lines, not three.
      if (text.empty()) continue;
      if (!first) out += "\n";
      out += text;
      first = false;
    }
  }
  return out;
}

json to_ollama_messages(const json& messages) {
  json out = json::array();
  for (const auto& m : messages) {
    json item = json::object();
    item["role"] = m.value("role", json("user"));
    const json content = m.value("content", json(""));
    if (content.is_array()) {
      std::string text;
      bool first = true;
      json images = json::array();
      for (const auto& p : content) {
        const std::string type = str_field(p, "type");
        if (type == "text") {
          // Text parts are joined into the one string Ollama takes per message. Unlike in
          // responses_text, an empty part counts: "" and "b" give an empty line and then "b".
          if (!first) text += "\n";
          text += str_field(p, "text");
          first = false;
        } else if (type == "image_url") {
          const std::string url = image_url_of(p);
          // Ollama wants bare base64, so the data-URL head up to the first comma goes:
          // "data:image/png;base64,AAAA" becomes "AAAA". Without a comma the whole string is
          // passed on.
          const auto comma = url.find(',');
          images.push_back(comma == std::string::npos ? url : url.substr(comma + 1));
        }
      }
      item["content"] = text;
      if (!images.empty()) item["images"] = images;
    } else {
      item["content"] = content;
    }
    out.push_back(item);
  }
  return out;
}

json parse_json(const std::string& text) {
  // Reasoning models think aloud between <think> and </think>; those braces are not the answer.
  std::string rest;
  size_t pos = 0;
  // Each round copies the text before a closed think block and moves pos behind it; 7 and 8 are
  // the tag lengths. A block that is never closed ends the loop and stays in the text. A closed
  // block holding {1} followed by {"a":2} leaves just {"a":2}.
  while (true) {
    const size_t open = text.find("<think>", pos);
    if (open == std::string::npos) break;
    const size_t close = text.find("</think>", open + 7);
    if (close == std::string::npos) break;
    rest.append(text, pos, open - pos);
    pos = close + 8;
  }
  rest.append(text, pos, std::string::npos);
  // Taking the first opening to the last closing brace drops prose or code fences around the
  // object. Two objects side by side are taken as one stretch, and json::parse then throws.
  const size_t b = rest.find('{');
  const size_t e = rest.rfind('}');
  if (b == std::string::npos || e == std::string::npos || e < b)
    throw ApiError("Модель не вернула JSON:\n" + utf8::cut(rest, 300));
  return json::parse(rest.substr(b, e - b + 1));
}

// ---- request ---------------------------------------------------------------------------------

long long answer_limit(const Config& cfg, std::optional<long long> max_tokens) {
  // 0 counts as not given and falls to the configured limit; a negative number is passed on
  // unchanged.
  if (max_tokens && *max_tokens != 0) return *max_tokens;
  return cfg.integer("max_tokens", 300);
}

bool json_format_allowed(const Config& cfg) {
  const json v = cfg.value("json_format", true);
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    // A value stored as text is understood too: " No " becomes "no" and switches the format off,
    // while an unlisted word leaves it on.
    const std::string t = utf8::lower(utf8::strip(v.get<std::string>()));
    return !(t == "false" || t == "0" || t == "no" || t == "нет");
  }
  return true;
}

ChatPlan build_chat_plan(const Config& cfg, const std::string& kind, const json& messages, bool json_mode,
                         long long n_out) {
  ChatPlan plan;
  plan.kind = kind;
  json body = json::object();
  const std::string model = cfg.str("model", "qwen2.5:7b");
  if (kind == "ollama") {
    plan.url = ollama_address(cfg) + "/api/chat";
    body["model"] = model;
    body["messages"] = to_ollama_messages(messages);
    body["stream"] = false;
    body["keep_alive"] = cfg.value("keep_alive", "2h");
    body["options"] = {{"temperature", 0}, {"num_ctx", cfg.integer("num_ctx", 8192)}, {"num_predict", n_out}};
    if (json_mode) body["format"] = "json";
    plan.body = std::move(body);
    // Returns before json_format_allowed is asked and before the extra parameters are merged, so
    // neither setting affects an Ollama request.
    return plan;
  }
  const bool want_json = json_mode && json_format_allowed(cfg);
  if (kind == "responses") {
    plan.url = api_root(cfg) + "/responses";
    body["model"] = model;
    body["input"] = to_responses_input(messages);
    // Reasoning spends the same limit as the answer, so small limits are raised: with the default
    // minimum 300 becomes 2000, while 5000 stays.
    body["max_output_tokens"] = std::max(n_out, cfg.integer("responses_min_tokens", 2000));
    if (want_json) body["text"] = {{"format", {{"type", "json_object"}}}};
  } else {
    plan.url = api_root(cfg) + "/chat/completions";
    body["model"] = model;
    body["messages"] = messages;
    body["temperature"] = 0;
    body["max_tokens"] = n_out;
    if (want_json) body["response_format"] = {{"type", "json_object"}};
  }
  const json extra = extra_request_params(cfg);
  // Merged last, so an extra parameter overwrites a field of the same name set above, such as
  // temperature or max_tokens.
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  plan.body = std::move(body);
  return plan;
}

PromptStats prompt_stats(const json& messages) {
  PromptStats st;
  if (!messages.is_array()) return st;
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    auto c = m.find("content");
    if (c == m.end()) continue;
    if (c->is_string()) {
      st.chars += utf8::length(c->get<std::string>());
    } else if (c->is_array()) {
      for (const auto& p : *c) {
        const std::string type = str_field(p, "type");
        if (type == "text") st.chars += utf8::length(str_field(p, "text"));
        // Images are only counted; adding their base64 text to chars would swamp the prompt's
        // length in the log.
        if (type == "image_url") ++st.images;
      }
    }
  }
  return st;
}

std::string request_log_line(const ChatPlan& plan, const std::string& model, const PromptStats& stats,
                             long long num_ctx, long long n_out, double timeout) {
  std::string line = "→ запрос [" + plan.kind + "]: " + plan.url + " | модель " + model + " | промпт " +
                     std::to_string(stats.chars) + " знаков";
  if (stats.images) line += ", картинок " + std::to_string(stats.images);
  if (plan.kind == "ollama")
    line += " | num_ctx " + std::to_string(num_ctx) + ", num_predict " + std::to_string(n_out);
  line += " | таймаут " + format_fixed(timeout, 0) + " с";
  return line;
}

// ---- answer ----------------------------------------------------------------------------------

namespace {

// A missing or non-numeric field reads as 0, so an incomplete answer still gives a log line.
double num_field(const json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0;
}

// A token count as the log shows it: the number, or "?" when the server did not say.
std::string count_or_unknown(const json& usage, const char* key) {
  if (!usage.is_object()) return "?";
  auto it = usage.find(key);
  if (it == usage.end() || it->is_null()) return "?";
  return json_text(*it);
}

// 50 tokens in 2 s give "25"; the test avoids a division by zero when no duration was reported.
std::string rate(double count, double seconds) { return seconds == 0 ? "0" : format_fixed(count / seconds, 0); }

}  // namespace

std::string answer_log_line(const std::string& kind, const json& answer, double dt) {
  const std::string head = "← ответ за " + format_fixed(dt, 1) + " с";
  if (kind == "ollama") {
    // Ollama reports durations in nanoseconds: 2500000000 is shown as 2.5 s.
    const double load = num_field(answer, "load_duration") / 1e9;
    const double pd = num_field(answer, "prompt_eval_duration") / 1e9;
    const double ed = num_field(answer, "eval_duration") / 1e9;
    const double pe = num_field(answer, "prompt_eval_count");
    const double ec = num_field(answer, "eval_count");
    return head + " | загрузка модели " + format_fixed(load, 1) + " с | промпт " + format_fixed(pe, 0) + " ток. за " +
           format_fixed(pd, 1) + " с (" + rate(pe, pd) + " ток/с) | ответ " + format_fixed(ec, 0) + " ток. за " +
           format_fixed(ed, 1) + " с (" + rate(ec, ed) + " ток/с)";
  }
  const json usage = answer.is_object() ? answer.value("usage", json()) : json();
  if (kind == "responses") {
    std::string line = head + " | токены: промпт " + count_or_unknown(usage, "input_tokens") + ", ответ " +
                       count_or_unknown(usage, "output_tokens");
    if (usage.is_object()) {
      // Reasoning tokens are already part of the output count, so they are shown as a share of it,
      // and only when there are some.
      const json details = usage.value("output_tokens_details", json());
      if (details.is_object() && details.contains("reasoning_tokens") && details["reasoning_tokens"].is_number() &&
          details["reasoning_tokens"].get<double>() != 0)
        line += " (из них рассуждение " + json_text(details["reasoning_tokens"]) + ")";
    }
    if (answer.is_object() && answer.contains("status") && !answer["status"].is_null() &&
        json_text(answer["status"]) != "completed")
      line += " | статус " + json_text(answer["status"]);
    return line;
  }
  return head + " | токены: промпт " + count_or_unknown(usage, "prompt_tokens") + ", ответ " +
         count_or_unknown(usage, "completion_tokens");
}

std::string answer_text(const std::string& kind, const json& answer) {
  if (kind == "responses") {
    std::string text = responses_text(answer);
    // An empty text is an error only for this protocol. The start of the raw answer goes into the
    // message to show what came instead.
    if (text.empty()) {
      std::string msg = "Модель вернула пустой ответ";
      if (answer.is_object() && answer.value("status", json()) == "incomplete")
        msg += " — не хватило лимита токенов на рассуждение";
      msg += ": " + utf8::cut(answer.dump(-1, ' ', false, json::error_handler_t::replace), 200);
      throw ApiError(msg);
    }
    return text;
  }
  if (kind == "ollama") {
    // Only a missing field is an error; a null content gives "" and other JSON values give their
    // text form.
    if (!answer.is_object() || !answer.contains("message") || !answer["message"].is_object() ||
        !answer["message"].contains("content"))
      throw std::runtime_error("в ответе Ollama нет message.content");
    const json& c = answer["message"]["content"];
    return c.is_string() ? c.get<std::string>() : (c.is_null() ? "" : json_text(c));
  }
  // The order matters: each test guards the next, so choices[0] is not touched unless the list has
  // an entry.
  if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
      answer["choices"].empty() || !answer["choices"][0].is_object() || !answer["choices"][0].contains("message"))
    throw std::runtime_error("в ответе нет choices[0].message");
  const json& msg = answer["choices"][0]["message"];
  const json c = msg.is_object() ? msg.value("content", json()) : json();
  // A null content (a refusal, a tool call) is no text: parse_json then says so to the user.
  return c.is_string() ? c.get<std::string>() : (c.is_null() ? "" : json_text(c));
}

std::string answer_text_log_line(const std::string& text) {
  std::string flat = utf8::strip(text);
  // Keeps the answer on one log line; a CR LF pair turns into two spaces. The strip comes first so
  // that leading blanks do not use up the 300.
  for (char& ch : flat)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return "  текст ответа: " + utf8::cut(flat, 300);
}

// ---- error answers ---------------------------------------------------------------------------

Fallback fallback_for(long status, const json& body, const std::string& answer_body) {
  if (status != 400) return Fallback::None;
  const std::string low = lower_ascii(answer_body);
  // The field must be in the request and the answer must mention it, so once it is removed the
  // same fallback cannot be chosen again. "text" is the Responses counterpart of response_format.
  // If the answer fits both cases, the format goes first. Ollama's temperature sits inside options
  // and is not matched.
  if ((body.contains("response_format") || body.contains("text")) && low.find("format") != std::string::npos)
    return Fallback::Format;
  if (body.contains("temperature") && low.find("temperature") != std::string::npos) return Fallback::Temperature;
  return Fallback::None;
}

// Time-outs, rate limits and server trouble may pass by themselves; other statuses, such as 401 or
// 501, are not counted as transient.
bool is_transient_status(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::string error_answer_message(long status, const std::string& answer_body) {
  const std::string low = lower_ascii(answer_body);
  if (low.find("guardrail") != std::string::npos || low.find("data policy") != std::string::npos)
    return "OpenRouter не пускает к бесплатной модели из-за настроек приватности. Откройте "
           "openrouter.ai/settings/privacy и включите использование бесплатных моделей (Free endpoints / "
           "training), затем повторите.";
  return "HTTP " + std::to_string(status) + ": " + utf8::cut(answer_body, 200);
}

// Looks for {"error": {"message": …}}. Anything else, a plain string under "error" included, gives
// "", which lets the caller use its own wording.
std::string service_error_message(const std::string& answer_body) {
  try {
    const json j = json::parse(answer_body);
    if (!j.is_object()) return "";
    auto e = j.find("error");
    if (e == j.end() || !e->is_object()) return "";
    auto m = e->find("message");
    if (m == e->end() || m->is_null()) return "";
    return m->is_string() ? m->get<std::string>() : json_text(*m);
  } catch (const std::exception&) {
    return "";
  }
}

std::optional<long long> parse_balance_header(const std::string& value) {
  const std::string t = utf8::strip(value);
  if (t.empty()) return std::nullopt;
  // One sign is allowed but needs a digit after it: "+5" passes, while "-" and "4.5" give no
  // value. Starting behind the sign keeps the digit test from rejecting it.
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return parse_integer(t);
}

}  // namespace orvik
