// answers.json and learned.json (the same reader); whatever it accepts must survive a write and a
// second read unchanged, or a learned answer would be lost on the next start.
#include <cstdlib>
#include <stdexcept>

#include "fuzz_util.h"
#include "kb/answer_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvik::answers::Parsed parsed;
  try {
    parsed = orvik::answers::parse_json(fuzz::text(data, size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::string written = orvik::answers::dump_learned(parsed.pairs);
  const auto again = orvik::answers::parse_json(written);
  if (again.pairs.size() != parsed.pairs.size()) std::abort();
  for (size_t i = 0; i < again.pairs.size(); ++i)
    if (again.pairs[i].q != parsed.pairs[i].q || again.pairs[i].a != parsed.pairs[i].a) std::abort();
  return 0;
}
