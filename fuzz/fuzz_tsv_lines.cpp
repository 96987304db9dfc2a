// Tesseract's word table: parsed, then grouped into screen lines at a scale the first byte picks,
// and mended (column gaps, controls, prefixes) with the same words offered as read again.
#include "fuzz_util.h"
#include "screen/line_mending.h"
#include "screen/tsv_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int scale = 1 + data[0] % 4;
  const auto words = orvik::parse_tsv(fuzz::text(data + 1, size - 1));
  (void)orvik::lines_from_words(words, scale);
  (void)orvik::mended_lines(words, {words}, scale);
  return 0;
}
