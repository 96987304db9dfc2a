// Course texts: cut into fragments (at a size the first byte picks) and into search terms.
#include "fuzz_util.h"
#include "kb/knowledge.h"
#include "kb/terms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int sizes[] = {900, 1, 2, 10, 50, 0, -5, 300};
  const int chunk = sizes[data[0] % 8];
  const std::string text = fuzz::text(data + 1, size - 1);
  (void)orvik::Knowledge::split_text(text, chunk);
  (void)orvik::search_terms(text);
  return 0;
}
