#pragma once
// Numbers in text: read and written the same way whatever locale the process runs in.
//
// Qt applies the user's locale to the C library at start-up, and with ru_RU.UTF-8 the C
// library's strtod/printf family reads and writes a decimal comma. Every number the program
// parses or prints goes through these helpers instead, so a value always uses a point.
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// A whole text as a real number: an optional sign, digits with an optional point and exponent,
// or "inf"/"infinity"/"nan" in any case. Nothing else may follow, no blanks around it.
std::optional<double> parse_real(std::string_view s);

// A whole text as a decimal integer with an optional sign; nullopt when it does not fit.
std::optional<long long> parse_integer(std::string_view s);

// v with exactly `decimals` digits after a point, rounded like printf("%.*f").
std::string format_fixed(double v, int decimals);

// Makes the C library's number conversions (LC_NUMERIC) use a point again, leaving every
// other category of the user's locale in place. Called right after Qt set the locale.
void keep_c_numeric_locale();

}  // namespace orvik
