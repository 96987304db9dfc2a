// answers.txt as the user may have written it.
#include "fuzz_util.h"
#include "kb/answer_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parsed = orvik::answers::parse_txt(fuzz::text(data, size));
  (void)orvik::answers::dump_learned(parsed.pairs);
  return 0;
}
