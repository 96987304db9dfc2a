/*
 * Derives the interface scale factor from a screen's dpi: 144 gives 1.5.
 */
#include "ui/scale.h"

#include <algorithm>

namespace orvik {

double UI_SCALE = 1.0;

double ui_scale_for_dpi(double dpi, bool is_mac) {
  if (is_mac || !(dpi > 0)) return 1.0;
  return std::clamp(dpi / 96.0, 1.0, 3.0);
}

}  // namespace orvik
