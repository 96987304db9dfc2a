#pragma once
// The interface scale: sizes are pixels at 96 dpi multiplied by UI_SCALE.
namespace orvik {

extern double UI_SCALE;

// dpi / 96 limited to 1.0 .. 3.0; always 1.0 on macOS (the toolkit works in points there).
double ui_scale_for_dpi(double dpi, bool is_mac);

}  // namespace orvik
