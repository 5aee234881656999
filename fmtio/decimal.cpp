#include "fmtio/decimal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace fmtio {

namespace {

// The exact decimal form of a double is significand × 5^k (k ≤ 1074) with the point k places
// from the right, or significand × 2^k (k ≤ 971) with no point. The largest, below
// 2^53 × 5^1074, takes 2547 bits and 767 decimal digits.
constexpr std::size_t LIMBS = 82;
constexpr std::size_t MAX_EXPANSION = 800;
constexpr uint32_t CHUNK = 1000000000;  // nine decimal digits
constexpr std::size_t MAX_CHUNKS = MAX_EXPANSION / 9 + 1;
constexpr uint32_t FIVE_POWER_13 = 1220703125;  // the largest power of five in 32 bits
constexpr int64_t EXPONENT_LIMIT = 100000;      // beyond every type's range for 40 digits

// An unsigned integer of 32-bit limbs, least significant first.
struct BigInt {
  std::array<uint32_t, LIMBS> limb{};
  std::size_t size = 0;
};

void multiply(BigInt& n, uint32_t factor) {
  uint64_t carry = 0;
  for (std::size_t i = 0; i < n.size; ++i) {
    const uint64_t product = uint64_t{n.limb[i]} * factor + carry;
    n.limb[i] = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) n.limb[n.size++] = static_cast<uint32_t>(carry);
}

// n × base^count, with base^step the largest power that fits a limb factor.
void multiply_power(BigInt& n, uint32_t base, uint32_t base_power_step, int step, int count) {
  for (; count >= step; count -= step) multiply(n, base_power_step);
  uint32_t rest = 1;
  for (; count > 0; --count) rest *= base;
  multiply(n, rest);
}

// n / divisor in place; returns the remainder.
uint32_t divide(BigInt& n, uint32_t divisor) {
  uint64_t remainder = 0;
  for (std::size_t i = n.size; i-- > 0;) {
    const uint64_t current = (remainder << 32) | n.limb[i];
    n.limb[i] = static_cast<uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  while (n.size > 0 && n.limb[n.size - 1] == 0) --n.size;
  return static_cast<uint32_t>(remainder);
}

// |value| (finite, not zero) = digits × 10^-scale exactly. Returns the number of digits; the first
// is not '0'.
std::size_t exact_decimal(double value, std::array<char, MAX_EXPANSION>& digits, int& scale) {
  // 1. The binary form: significand × 2^power.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
  int power = -1074;
  if (biased != 0) {
    significand |= uint64_t{1} << 52;
    power = biased - 1075;
  }

  // 2. The decimal integer: significand × 2^power, or significand × 5^-power over 10^-power.
  BigInt n;
  n.limb[0] = static_cast<uint32_t>(significand);
  n.limb[1] = static_cast<uint32_t>(significand >> 32);
  n.size = n.limb[1] != 0 ? 2 : 1;
  if (power >= 0) {
    multiply_power(n, 2, uint32_t{1} << 31, 31, power);
    scale = 0;
  } else {
    multiply_power(n, 5, FIVE_POWER_13, 13, -power);
    scale = -power;
  }

  // 3. Its digits, nine at a time from the right.
  std::array<uint32_t, MAX_CHUNKS> chunks{};
  std::size_t count = 0;
  while (n.size > 0) chunks[count++] = divide(n, CHUNK);

  std::size_t length = 0;
  std::array<char, 9> top{};
  std::size_t top_length = 0;
  for (uint32_t c = chunks[count - 1]; c != 0; c /= 10)
    top[top_length++] = static_cast<char>('0' + c % 10);
  while (top_length > 0) digits[length++] = top[--top_length];
  for (std::size_t i = count - 1; i-- > 0;) {
    uint32_t c = chunks[i];
    for (std::size_t k = 9; k-- > 0; c /= 10) digits[length + k] = static_cast<char>('0' + c % 10);
    length += 9;
  }
  return length;
}

// The decimal text digits "e" exponent10 for strtof and strtod, which round correctly.
template <typename Real, typename Convert>
Real from_decimal(std::string_view digits, int64_t exponent10, Convert convert) {
  if (digits.size() > MAX_INPUT_DIGITS) return std::numeric_limits<Real>::quiet_NaN();
  std::array<char, MAX_INPUT_DIGITS + 16> text{};
  std::size_t at = 0;
  text[at++] = '0';  // an empty digit string is zero
  for (char d : digits) text[at++] = d;
  text[at++] = 'e';
  int64_t exponent = std::clamp(exponent10, -EXPONENT_LIMIT, EXPONENT_LIMIT);
  if (exponent < 0) {
    text[at++] = '-';
    exponent = -exponent;
  }
  std::array<char, 8> reversed{};
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + exponent % 10);
    exponent /= 10;
  } while (exponent != 0);
  while (n > 0) text[at++] = reversed[--n];
  text[at] = '\0';
  return convert(text.data(), nullptr);
}

}  // namespace

Digits round_digits(double value, int n, int exact) {
  Digits result{};
  if (value == 0.0) return result;

  std::array<char, MAX_EXPANSION> all;
  int scale = 0;
  const int length = static_cast<int>(exact_decimal(value, all, scale));
  result.exponent = length - scale;

  const int keep = std::min(n, std::clamp(exact, 1, MAX_EXACT_DIGITS));
  result.count = std::min(keep, length);
  std::copy_n(all.begin(), result.count, result.digit.begin());
  if (length > keep && all[static_cast<std::size_t>(keep)] >= '5') {  // half or more: away from 0
    int i = keep - 1;
    for (; i >= 0 && result.digit[static_cast<std::size_t>(i)] == '9'; --i)
      result.digit[static_cast<std::size_t>(i)] = '0';
    if (i >= 0) {
      ++result.digit[static_cast<std::size_t>(i)];
    } else {  // 99...9 became 100...0
      result.digit[0] = '1';
      ++result.exponent;
    }
  }
  return result;
}

float decimal_to_float(std::string_view digits, int64_t exponent10) {
  return from_decimal<float>(digits, exponent10, std::strtof);
}

double decimal_to_double(std::string_view digits, int64_t exponent10) {
  return from_decimal<double>(digits, exponent10, std::strtod);
}

}  // namespace fmtio
