// Whatever a local program sends to the single-instance port.
#include "app/single_instance.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)orvik::is_wake_message(fuzz::text(data, size));
  return 0;
}
