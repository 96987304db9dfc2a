#pragma once
// Which provider and which request settings a model request uses.
#include "app/config.h"

namespace orvik {

// The hosted service is the provider when `provider` is "orvik" (also when it is missing).
inline bool is_orvik(const Config& cfg) { return cfg.str("provider", "orvik") == "orvik"; }

}  // namespace orvik
