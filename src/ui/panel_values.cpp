/*
 * Turns what the panel's controls hold into configuration values, and a few values into display
 * texts. Textual numbers pass through one strict decimal reader, and the type of the default, not
 * that of the input, picks the conversion. Nothing is kept between calls, so the functions may be
 * called in any order.
 */
#include "ui/panel_values.h"

#include <cmath>
#include <regex>

#include <QString>

#include "app/numbers.h"
#include "app/utf8.h"
#include "model/settings.h"

namespace orvik {

std::optional<double> read_decimal(const std::string& text) {
  static const std::regex number(R"(^[ \t\r\n]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t\r\n]*$)");
  if (!std::regex_match(text, number)) return std::nullopt;
  const size_t from = text.find_first_not_of(" \t\r\n");
  const size_t to = text.find_last_not_of(" \t\r\n");
  return parse_real(std::string_view(text).substr(from, to - from + 1));
}

namespace {
std::optional<double> as_number(const json& raw) {
  if (raw.is_number()) return raw.get<double>();
  if (raw.is_string()) return read_decimal(raw.get<std::string>());
  return std::nullopt;
}
}  // namespace

json panel_value(const json& def, const json& raw) {
  if (def.is_null()) return raw;
  if (def.is_boolean()) {
    const std::string t = utf8::lower(json_text(raw));
    return t == "1" || t == "true" || t == "да";
  }
  if (def.is_number_integer()) {
    const auto n = as_number(raw);
    // Casting a double of 2^63 (about 9.22e18) or more to long long is undefined, hence the
    // cut-off just below it. "-2.7" gives -2, while "1e19" falls back to the default.
    if (!n || !std::isfinite(*n) || std::fabs(*n) >= 9.2e18) return def;
    return static_cast<long long>(std::trunc(*n));
  }
  if (def.is_number_float()) {
    const auto n = as_number(raw);
    if (!n) return def;
    return *n;
  }
  return raw.is_string() ? raw : json(json_text(raw));
}

double snap_to_grid(double v, double lo, double hi, double step) {
  // Written as a negation so that NaN, which fails every comparison, also ends at lo.
  if (!(v >= lo)) v = lo;
  if (v > hi) v = hi;
  // With lo 0.3 and step 0.05, 0.44 lies 2.8 steps up, rounds to 3 and gives 0.45.
  if (step > 0) v = lo + std::round((v - lo) / step) * step;
  // Rounding can pass hi when the range is no whole number of steps: 0 to 10 by 4 turns 10 into
  // 12, which is pulled back to 10.
  if (v > hi) v = hi;
  // Keep the value as the decimal a person reads (0.3 + 0.05·3 is 0.45, not 0.45000000000000007).
  return std::round(v * 1e9) / 1e9;
}

double slider_start(const json& stored, double lo, double hi, double step) {
  const auto n = as_number(stored);
  const double v = (!n || !std::isfinite(*n) || *n == 0) ? lo : *n;
  return snap_to_grid(v, lo, hi, step);
}

std::string models_status(const std::vector<std::string>& names) {
  size_t free = 0;
  for (const auto& n : names) {
    const std::string tail = ":free";
    if (n == "openrouter/free" || (n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0))
      ++free;
  }
  std::string s = "✅ Моделей: " + std::to_string(names.size());
  if (free) s += ", бесплатных: " + std::to_string(free) + " (в начале списка)";
  return s + ". Выберите модель и нажмите «Сохранить».";
}

std::string tail_text(const std::string& text) {
  // Counting code points keeps the cut from splitting a UTF-8 sequence or a surrogate pair.
  const std::u32string u = QString::fromStdString(text).toStdU32String();
  if (u.size() < 48) return text;
  return "…" + QString::fromStdU32String(u.substr(u.size() - 46)).toStdString();
}

}  // namespace orvik
