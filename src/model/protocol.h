#pragma once
// The three chat protocols as pure functions: request bodies, answer reading, the decisions the
// request loop takes on an error answer, and the extraction of the JSON object from a model's text.
// No I/O here except that nothing logs either; chat() (model/chat.h) does the talking and logging.
//
// Chat messages are always given in the chat-completions form: a list of {"role", "content"} where
// content is a text or a list of parts {"type":"text","text"} / {"type":"image_url",
// "image_url":{"url":"data:image/jpeg;base64,..."}}.
#include <optional>
#include <string>

#include "app/config.h"
#include "app/utf8.h"

namespace orvik {

// Messages for the Responses protocol's `input`: text parts become input_text, image parts
// input_image with the url as text; other parts are dropped.
json to_responses_input(const json& messages);

// The answer text of a Responses answer: a non-empty top-level output_text, else the output_text /
// text entries of every "message" item joined with "\n" ("" when none).
std::string responses_text(const json& answer);

// Messages in Ollama's form: text parts joined with "\n"; `images` holds the Base64 payloads of the
// data URLs (absent when there are none).
json to_ollama_messages(const json& messages);

// The JSON object in a model's answer: <think>…</think> blocks removed, then the span from the
// first "{" to the last "}" parsed. No braces: ApiError "Модель не вернула JSON:\n…"; a span that is
// not JSON: json::parse_error (a general error).
json parse_json(const std::string& text);

// ---- request ---------------------------------------------------------------------------------

struct ChatPlan {
  std::string kind;  // "chat", "responses" or "ollama"
  std::string url;
  json body;
};

// The answer limit: the caller's max_tokens when given and not zero, else the setting (300).
long long answer_limit(const Config& cfg, std::optional<long long> max_tokens);

// Whether the request settings still allow asking for a JSON answer (json_format not false).
bool json_format_allowed(const Config& cfg);

// URL and body of one chat request for protocol `kind` with the (effective) request settings.
// Extra parameters go last and override chat/Responses fields; Ollama bodies never get them.
ChatPlan build_chat_plan(const Config& cfg, const std::string& kind, const json& messages, bool json_mode,
                         long long n_out);

// Characters (code points) of all text content and the number of image parts.
struct PromptStats {
  size_t chars = 0;
  size_t images = 0;
};
PromptStats prompt_stats(const json& messages);

// "→ запрос [kind]: url | модель m | промпт N знаков[, картинок K][ | num_ctx C, num_predict P] | таймаут T с"
std::string request_log_line(const ChatPlan& plan, const std::string& model, const PromptStats& stats,
                             long long num_ctx, long long n_out, double timeout);

// ---- answer ----------------------------------------------------------------------------------

// "← ответ за …" with the protocol's token figures.
std::string answer_log_line(const std::string& kind, const json& answer, double dt);
// The answer text. An empty Responses answer throws ApiError "Модель вернула пустой ответ…"; an
// answer without the protocol's fields throws std::runtime_error (a general error).
std::string answer_text(const std::string& kind, const json& answer);
// "  текст ответа: …" (trimmed, line breaks as spaces, 300 characters).
std::string answer_text_log_line(const std::string& text);

// ---- error answers ---------------------------------------------------------------------------

enum class Fallback { None, Format, Temperature };
// What to drop after a 400 answer: the JSON-answer field when the server names "format", the
// temperature when it names "temperature".
Fallback fallback_for(long status, const json& body, const std::string& answer_body);

// Statuses retried with back-off.
bool is_transient_status(long status);

// The ApiError message of a final error answer: the OpenRouter privacy hint, or "HTTP s: body".
std::string error_answer_message(long status, const std::string& answer_body);

// error.message of a JSON error answer, "" when there is none.
std::string service_error_message(const std::string& answer_body);

// The value of an X-Orvik-Balance header when it is a decimal integer.
std::optional<long long> parse_balance_header(const std::string& value);

}  // namespace orvik
