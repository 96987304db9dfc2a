#include <cstdio>

#include "app/commands.h"

namespace orvik {

int cmd_kb(const Args&) {
  std::fputs("{\"error\": \"not available in this build\"}\n", stdout);
  return 1;
}

}  // namespace orvik
