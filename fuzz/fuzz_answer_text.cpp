// The answer-text readers of the three protocols over any JSON body a server might send.
#include <exception>

#include "fuzz_util.h"
#include "model/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orvik::json body = orvik::json::parse(fuzz::text(data, size), nullptr, false);
  if (body.is_discarded()) return 0;
  for (const char* kind : {"chat", "responses", "ollama"}) {
    try {
      (void)orvik::answer_text(kind, body);
      (void)orvik::answer_log_line(kind, body, 1.5);
    } catch (const std::exception&) {
    }
  }
  try {
    (void)orvik::responses_text(body);
  } catch (const std::exception&) {
  }
  return 0;
}
