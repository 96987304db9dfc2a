#include "app/numbers.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace orvik {

std::optional<double> parse_real(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes no sign of its own before a number, and a second sign is an error.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; a decimal reader gives infinity for too large
    // and zero for too small, and so does strtod in the "C" locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    v = strtod_l(std::string(s).c_str(), nullptr, c_locale);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<long long> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return std::nullopt;
  unsigned long long u = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (negative) {
    if (u > max + 1) return std::nullopt;
    return u == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(u);
  }
  if (u > max) return std::nullopt;
  return static_cast<long long>(u);
}

std::string format_fixed(double v, int decimals) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];  // the largest double in fixed form has 309 digits
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

void keep_c_numeric_locale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace orvik
