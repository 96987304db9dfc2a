// The reader of a model's free-form answer: braces picked out of prose and <think> blocks.
#include <exception>

#include "fuzz_util.h"
#include "model/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const orvik::json j = orvik::parse_json(fuzz::text(data, size));
    (void)j.dump();
  } catch (const std::exception&) {
    // Rejecting the text is the expected answer to junk.
  }
  return 0;
}
