// The "extra parameters" field: free text typed by the user, with or without its outer braces.
#include "fuzz_util.h"
#include "model/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvik::Config cfg;
  cfg.set("extra_params", fuzz::text(data, size));
  const orvik::json j = orvik::extra_request_params(cfg);
  (void)j.dump();
  return 0;
}
