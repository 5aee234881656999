#include "fmtio/option_values.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace fmtio {

namespace {

// Beyond this an exponent changes nothing: every real has long turned infinite or zero.
constexpr int64_t EXPONENT_CAP = int64_t{1} << 40;

__extension__ typedef unsigned __int128 Wide;  // holds 10 x 2^63

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes an optional sign at text[i]: true for a minus.
bool take_sign(std::string_view text, std::size_t& i) {
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
  return text[i++] == '-';
}

// The power of ten of the mantissa's first digit that is not zero: the value is at least
// 10^power and below 10^(power+1). False when every digit is zero.
bool leading_power(const DecimalText& d, int64_t& power, int& digit) {
  const std::size_t point = std::min(d.mantissa.find('.'), d.mantissa.size());
  int64_t place = static_cast<int64_t>(point) - 1 + d.exponent;  // of the first character
  for (const char c : d.mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      power = place;
      digit = c - '0';
      return true;
    }
    --place;
  }
  return false;
}

}  // namespace

bool parse_decimal(std::string_view text, DecimalText& decimal) {
  std::size_t i = 0;
  decimal.negative = take_sign(text, i);
  const std::size_t start = i;
  int digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  decimal.mantissa = text.substr(start, i - start);
  decimal.exponent = 0;
  if (i == text.size()) return true;
  if (text[i] != 'E' && text[i] != 'e') return false;
  ++i;
  const bool negative = take_sign(text, i);
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    decimal.exponent = std::min(decimal.exponent * 10 + (text[i] - '0'), EXPONENT_CAP);
  }
  if (negative) decimal.exponent = -decimal.exponent;
  return true;
}

bool parse_real32(std::string_view text, float& value) {
  DecimalText decimal;
  if (!parse_decimal(text, decimal)) return false;
  // from_chars takes no plus sign; the form is checked already, so it reads exactly this text.
  const std::string_view unsigned_text = text.substr(!text.empty() && text[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(unsigned_text.data(),
                                            unsigned_text.data() + unsigned_text.size(), value);
  if (end != unsigned_text.data() + unsigned_text.size()) return false;
  if (error == std::errc()) return true;
  // Out of range: below 1 it rounds to a zero (every smaller value does), else to an infinity.
  int64_t power = 0;
  int digit = 0;
  if (error != std::errc::result_out_of_range || !leading_power(decimal, power, digit) ||
      power >= 0)
    return false;
  value = decimal.negative ? -0.0f : 0.0f;
  return true;
}

bool parse_clip_percent(std::string_view text) {
  DecimalText decimal;
  int64_t power = 0;
  int digit = 0;
  if (!parse_decimal(text, decimal) || !leading_power(decimal, power, digit)) return false;
  return !decimal.negative && (power < 1 || (power == 1 && digit < 5));
}

// P / 100 = 0.d1 d2 d3 ..., and n x P / 100 = S1 / 10 with S_i = d_i n + S_(i+1) / 10. Taken from
// the last digit towards the first, F_i = floor(S_i) = d_i n + floor(F_(i+1) / 10) exactly, below
// 10 n, with a note of any remainder dropped on the way: the ceiling is floor(F_1 / 10) plus one
// when anything was dropped.
int64_t clip_rank(std::string_view text, int64_t n) {
  DecimalText decimal;
  static_cast<void>(parse_decimal(text, decimal));  // the caller checked the text
  const std::size_t point = std::min(decimal.mantissa.find('.'), decimal.mantissa.size());
  // The place of the mantissa's last digit in 0.d1 d2 ...: digit i stands for 10^-i.
  const int64_t digits_after = static_cast<int64_t>(decimal.mantissa.size() - point) -
                               (point < decimal.mantissa.size() ? 1 : 0);
  int64_t place = digits_after - decimal.exponent + 2;
  const auto times = static_cast<Wide>(n);
  Wide f = 0;
  bool dropped = false;
  const auto shift_in = [&](int d) {
    dropped = dropped || f % 10 != 0;
    f = d * times + f / 10;
  };
  for (auto c = decimal.mantissa.rbegin(); c != decimal.mantissa.rend(); ++c) {
    if (*c == '.') continue;
    // Digits at places 0 and above are zeros (P is below 50), and so is every digit on the way.
    if (place >= 1) shift_in(*c - '0');
    --place;
  }
  // Zeros from there to d1: a few shifts take any value down to 0.
  for (int64_t z = 0; z < std::min<int64_t>(place, 64); ++z) shift_in(0);
  const bool exact = !dropped && f % 10 == 0;
  return static_cast<int64_t>(f / 10) + (exact ? 0 : 1);
}

}  // namespace fmtio
