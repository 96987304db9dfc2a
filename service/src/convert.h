#pragma once
// Between the protocol the program spoke to us and the protocol of the upstream model server.
// The program's request is brought to chat messages (the form src/model's request builders take),
// the upstream request is built by those same builders, and the upstream's answer text is put
// back into an answer of the program's protocol.
#include <stdexcept>
#include <string>

#include "app/config.h"
#include "settings.h"

namespace orvik::svc {

using json = orvik::json;

// A request we cannot serve (400), with a Russian message.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClientCall {
  std::string proto;  // "chat" or "responses": what the program spoke
  json messages;      // chat-completions form
  bool json_mode = false;
  long long n_out = 0;  // 0: the upstream default
};

// Reads the program's request body. Throws BadRequest.
ClientCall read_client_call(const std::string& proto, const json& body);

// Responses `input` (a text or a list of messages / parts) as chat messages; `instructions`, when
// a text, becomes a leading system message.
json responses_input_to_messages(const json& input, const json& instructions);

struct UpstreamCall {
  std::string kind;  // "chat", "responses" or "ollama"
  std::string url;
  json body;
};

// The upstream request for a call, built by the program's own request code.
UpstreamCall plan_upstream(const Settings& s, const ClientCall& call);

struct UpstreamAnswer {
  std::string text;
  long long input_tokens = -1;  // -1: the upstream did not say
  long long output_tokens = -1;
};

// The answer text and token counts of an upstream answer. Throws (ApiError / runtime_error)
// when the answer holds no text in the protocol's place.
UpstreamAnswer read_upstream_answer(const std::string& kind, const json& answer);

// The answer to the program in its protocol, naming the model "orvik".
json client_answer(const std::string& proto, const UpstreamAnswer& a, const std::string& id, long long created);

}  // namespace orvik::svc
