#pragma once
// Pure conversions behind the settings panel: typed texts to configuration values, slider start
// values, the model-list status line and the shortened paths of the about page.
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"

namespace orvik {

// A number in plain decimal notation ("-25", "+7.9", ".5", "1e3"); surrounding ASCII blanks are
// allowed. Anything else (the typographic minus "−", "inf", "nan", "") is no number.
std::optional<double> read_decimal(const std::string& text);

// The value a panel control stores for a key whose default is `def`: booleans from "1"/"true"/"да";
// whole numbers cut toward zero; decimals as read; texts unchanged. Unreadable numbers give `def`;
// a null `def` (a key without default) keeps `raw` as it is. `raw` is a text (fields, drop-downs,
// switches) or a number (sliders).
json panel_value(const json& def, const json& raw);

// Where a slider starts: the stored value read as a number, or `lo` when it is absent, zero,
// empty or no number; pulled into [lo, hi] and onto the step grid.
double slider_start(const json& stored, double lo, double hi, double step);
// `v` pulled into [lo, hi] and onto the grid lo + k·step, without binary fractions creeping in.
double snap_to_grid(double v, double lo, double hi, double step);

// "✅ Моделей: N[, бесплатных: F (в начале списка)]. Выберите модель и нажмите «Сохранить»."
std::string models_status(const std::vector<std::string>& names);

// The about page's value: 48 characters or more become "…" and the last 46.
std::string tail_text(const std::string& text);

}  // namespace orvik
