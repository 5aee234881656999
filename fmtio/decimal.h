// Decimal digits of binary reals, and binary reals of decimal digits; used by the formats only.
//
// round_digits works on the exact decimal expansion of the value's binary form (a fixed-size big
// integer, no floating-point step), so its halves are true halves and go away from zero.
// decimal_to_float and decimal_to_double round the decimal value once, to nearest with ties to
// even, directly to the target type (a 32-bit result never passes through a 64-bit one).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fmtio {

constexpr int MAX_EXACT_DIGITS = 17;  // digits round_digits can take from a value
constexpr int MAX_INPUT_DIGITS = 40;  // digits decimal_to_float/double accept

// Significant decimal digits of |value|: |value| = 0.d1 d2 d3 ... × 10^exponent, d1 not 0.
struct Digits {
  std::array<char, MAX_EXACT_DIGITS> digit;  // '0'..'9'; only the first `count` are set
  int count;                                 // digits taken from the value
  int exponent;                              // 0 for zero
  // Significant digit i (0-based); every digit beyond those taken from the value is '0'.
  char at(int i) const { return i < count ? digit[static_cast<std::size_t>(i)] : '0'; }
};

// |value| (finite) rounded half away from zero to n significant digits, of which at most
// `exact` (1..MAX_EXACT_DIGITS) are taken from the value: the rounding happens at min(n, exact)
// digits and the rest are '0'. A carry into an extra digit raises the exponent. Zero, of either
// sign, gives no digits (all '0') and exponent 0.
Digits round_digits(double value, int n, int exact);

// digits × 10^exponent10, the digits unsigned decimal (at most MAX_INPUT_DIGITS, leading zeros
// allowed, none at all is zero), correctly rounded to the type. Any exponent is allowed; far
// beyond the type's range the result is infinite or zero.
float decimal_to_float(std::string_view digits, int64_t exponent10);
double decimal_to_double(std::string_view digits, int64_t exponent10);

}  // namespace fmtio
