#pragma once
// The model list for the settings panel and the diagnosis of an Ollama server in the log.
#include <string>
#include <vector>

#include "app/config.h"

namespace orvik {

// Model names in display order: Ollama's /api/tags sorted, or the server's /models ids (OpenRouter
// free models first, see order_openrouter; otherwise "models/" removed, sorted). Throws HttpError
// for a failed transfer or an answer of 400 or more, json::exception for an answer that is not JSON.
std::vector<std::string> list_models(const Config& cfg);

// OpenRouter's order of the `data` entries of /models: "openrouter/free", the free ids sorted,
// "openrouter/auto", the other ids sorted.
std::vector<std::string> order_openrouter(const json& data);

// Writes a diagnosis of the server to the log: for a non-Ollama server one "API: …" line; for
// Ollama whether it answers, the downloaded models, a missing model, the models in memory and
// whether they run on the GPU. Never throws.
void ollama_check(const Config& cfg);

// The "  в памяти: …" lines for an /api/ps answer.
std::vector<std::string> ollama_ps_lines(const json& ps);

}  // namespace orvik
