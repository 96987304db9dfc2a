// Hot-key texts from the configuration file, read and labelled for every platform.
#include "fuzz_util.h"
#include "app/hotkey_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::text(data, size);
  (void)orvik::parse_hotkey(text);
  for (auto p : {orvik::Platform::Linux, orvik::Platform::Mac, orvik::Platform::Windows})
    (void)orvik::hk_label(text, p);
  return 0;
}
