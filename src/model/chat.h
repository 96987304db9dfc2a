#pragma once
// chat(): one prompt to the model, over chat completions, Responses or Ollama, with retries.
//
//   std::string chat(const ConfigPtr& cfg, const json& messages, const StatusFn& on_status = {},
//                    bool json_mode = false, std::optional<long long> max_tokens = std::nullopt);
//
// `cfg` is the live configuration; effective_cfg() decides the request settings (for an own
// server the very same map, into which the format fallback writes json_format = false). Returns
// the answer text as the model wrote it. Throws NoBalance / BadKey (hosted service, never retried)
// and ApiError with a Russian message for the user; other failures (an answer that is not JSON, an
// answer without the protocol's fields, an unusable address) come out as other std::exceptions.
// Blocks the calling (background) thread through every attempt and every back-off wait.
// on_status, when given, receives "⚠ Связь оборвалась, повтор n/N через W с" before each wait.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/clock.h"
#include "app/config.h"

namespace orvik {

using StatusFn = std::function<void(const std::string&)>;

std::string chat(const ConfigPtr& cfg, const json& messages, const StatusFn& on_status = {}, bool json_mode = false,
                 std::optional<long long> max_tokens = std::nullopt);

// How the retry loop waits: `clock` sleeps the back-off and `uniform` draws its jitter in [0, 1).
// Process-wide; tests install a fake clock so that back-off costs no real time. Thread-safe to swap.
struct Pacer {
  std::shared_ptr<Clock> clock;
  std::function<double()> uniform;
};
Pacer real_pacer();
void set_pacer(Pacer pacer);
Pacer current_pacer();

}  // namespace orvik
