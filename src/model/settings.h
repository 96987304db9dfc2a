#pragma once
// Where a model request goes and how: provider, request settings, protocol, server root, extra
// body fields, and whether an own server is an Ollama server.
//
// effective_cfg() hands back the caller's own ConfigPtr for an own server (so a flag the request
// code writes into it, such as json_format = false, is seen by every later reader and reaches the
// file with the next save) and a fresh derived copy for the hosted service.
#include <string>

#include "app/config.h"

namespace orvik {

// The hosted service is the provider when `provider` is "orvik" (also when it is missing).
bool is_orvik(const Config& cfg);

// The request settings: `cfg` itself for an own server; for the hosted service a copy with
// api_base = orvik_api (or its default) without trailing "/", api_key = orvik_key trimmed and
// upper-cased, model "orvik", no extra_params, api_type from orvik_proto ("responses" only when it
// is exactly "responses", else "chat") and ollama_native "false".
ConfigPtr effective_cfg(const ConfigPtr& cfg);

// "chat", "responses" or "ollama" (may probe the server, see is_ollama).
std::string api_type(const Config& cfg);

// api_base without trailing "/" and without one trailing "/responses" or "/chat/completions".
std::string api_root(const Config& cfg);

// api_base without trailing "/" and without one trailing "/v1": where Ollama's own API lives.
std::string ollama_address(const Config& cfg);

// The extra body fields as an object (possibly empty). A text that is not a JSON object (braces
// may be left out) logs "✗ «Доп. параметры» не JSON, пропускаю: …" on every call and gives none.
json extra_request_params(const Config& cfg);

// Whether requests should use Ollama's native protocol. Settings decide first; otherwise an
// address with ":11434" is Ollama, an address naming a cloud service is not, and any other address
// is asked GET /api/version once per run (3 s, no proxy), the answer cached and logged once.
bool is_ollama(const Config& cfg);

// Forgets every probed address (tests).
void clear_ollama_probe();

// Helpers shared by the model code.
std::string rstrip_slash(std::string s);
bool ends_with_responses(const std::string& base);  // "/responses" optionally followed by one "/"

}  // namespace orvik
