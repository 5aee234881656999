// The values of the command-line options that take a real: decimal text of one form only, checked
// before it is converted, so that every form the option accepts is one the manual shows.
//
// The form: an optional sign, digits with at most one point (at least one digit), and an optional
// exponent, E or e with an optional sign and at least one digit; nothing else, no blanks.
#pragma once

#include <cstdint>
#include <string_view>

namespace fmtio {

// A decimal text of that form, its parts as they stand.
struct DecimalText {
  bool negative = false;
  std::string_view mantissa;  // the digits with the point, if any
  int64_t exponent = 0;       // the exponent's value, saturated far beyond any real's range
};
bool parse_decimal(std::string_view text, DecimalText& decimal);

// A decimal text as the correctly rounded 32-bit real (ties to even); false for a text of
// another form and for one whose rounding is beyond the largest finite real. A value below the
// smallest subnormal rounds to zero of its sign.
bool parse_real32(std::string_view text, float& value);

// A percentage P above 0 and below 50, as the decimal it is (no rounding): false otherwise.
bool parse_clip_percent(std::string_view text);

// ceil(P x n / 100), worked out exactly from the decimal digits of P, for a text that
// parse_clip_percent accepts and 1 <= n < 2^63.
int64_t clip_rank(std::string_view text, int64_t n);

}  // namespace fmtio
