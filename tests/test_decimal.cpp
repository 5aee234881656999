// round_digits against exact integer arithmetic of this test's own: every exponent of both binary
// types, a fixed sequence of random doubles, and the values exactly halfway between two roundings
// with their neighbours.
//
// The reference proves each result rather than computing it the routine's way. |v| = m × 2^e lies
// in [10^(P-1), 10^P) for one P; rounded to k digits at q = P - k it is the one integer D with
// (D - 1/2) × 10^q <= |v| < (D + 1/2) × 10^q, the half going away from zero. The routine must
// give D's digits with exponent P or, where D is 10^k (the rounding carried), 10...0 with
// exponent P + 1. Each inequality compares integers a × 2^s × 5^t exactly, on big integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmtio/decimal.h"

namespace {

// Counts that keep each test to a few seconds in a sanitizer build.
constexpr int NEAR_ONE_COUNT = 2000000;
constexpr int ANYWHERE_COUNT = 200000;
constexpr int HALFWAY_ROUNDS = 500;

__extension__ typedef unsigned __int128 u128;

// An unsigned integer of 64-bit limbs, least significant first. 4096 bits hold every product
// below: at most 2^64 × 5^350 × 2^1500.
constexpr std::size_t LIMBS = 64;
struct Big {
  std::array<uint64_t, LIMBS> limb{};
  std::size_t size = 0;
};

void times(Big& n, uint64_t factor) {
  uint64_t carry = 0;
  for (std::size_t i = 0; i < n.size; ++i) {
    const u128 product = static_cast<u128>(n.limb[i]) * factor + carry;
    n.limb[i] = static_cast<uint64_t>(product);
    carry = static_cast<uint64_t>(product >> 64);
  }
  if (carry != 0) {
    if (n.size == LIMBS) throw std::length_error("Big too small");
    n.limb[n.size++] = carry;
  }
  while (n.size > 0 && n.limb[n.size - 1] == 0) --n.size;
}

void shift_left(Big& n, int bits) {
  if (n.size == 0) return;
  const auto words = static_cast<std::size_t>(bits / 64);
  const int rest = bits % 64;
  if (n.size + words + 1 > LIMBS) throw std::length_error("Big too small");
  n.limb[n.size + words] = 0;
  for (std::size_t i = n.size; i-- > 0;) {
    if (rest != 0) n.limb[i + words + 1] |= n.limb[i] >> (64 - rest);
    n.limb[i + words] = n.limb[i] << rest;
  }
  for (std::size_t i = 0; i < words; ++i) n.limb[i] = 0;
  n.size += words + 1;
  while (n.size > 0 && n.limb[n.size - 1] == 0) --n.size;
}

int compare(const Big& a, const Big& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (std::size_t i = a.size; i-- > 0;) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

// 5^t, made once by repeated multiplication by 5.
const Big& five_power(int t) {
  static const std::vector<Big> table = [] {
    std::vector<Big> powers(400);
    powers[0].limb[0] = 1;
    powers[0].size = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) {
      powers[i] = powers[i - 1];
      times(powers[i], 5);
    }
    return powers;
  }();
  return table.at(static_cast<std::size_t>(t));
}

// a × 2^two × 5^five, for two, five >= 0.
Big scaled(uint64_t a, int two, int five) {
  Big n = five_power(five);
  times(n, a);
  shift_left(n, two);
  return n;
}

// The sign of a × 2^s1 × 5^t1 - b × 2^s2 × 5^t2; the exponents may be negative.
int compare_scaled(uint64_t a, int s1, int t1, uint64_t b, int s2, int t2) {
  const int s = std::min(s1, s2), t = std::min(t1, t2);
  return compare(scaled(a, s1 - s, t1 - t), scaled(b, s2 - s, t2 - t));
}

// |v| = m × 2^e with m an integer below 2^53.
struct Binary {
  uint64_t m;
  int e;
};
Binary binary(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v) & ~(uint64_t{1} << 63);
  const int biased = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) return {fraction, -1074};
  return {fraction | uint64_t{1} << 52, biased - 1075};
}

// The P with 10^(P-1) <= m × 2^e < 10^P: a floating-point estimate, corrected exactly.
int decimal_exponent(Binary b) {
  int p = static_cast<int>(std::floor(std::log10(std::ldexp(static_cast<double>(b.m), b.e)))) + 1;
  while (compare_scaled(b.m, b.e, 0, 1, p, p) >= 0) ++p;
  while (compare_scaled(b.m, b.e, 0, 1, p - 1, p - 1) < 0) --p;
  return p;
}

uint64_t power(uint64_t base, int k) {
  uint64_t p = 1;
  while (k-- > 0) p *= base;
  return p;
}

std::string shown(double v, int n, int exact, const fmtio::Digits& r, const char* fault) {
  char text[160];
  std::snprintf(text, sizeof text, "%a (%.17g) n=%d exact=%d: digits %.*s exponent %d: %s", v, v,
                n, exact, std::min(r.count, fmtio::MAX_EXACT_DIGITS), r.digit.data(), r.exponent,
                fault);
  return text;
}

// "" when r is the exact round_digits(v, n, exact), else what is wrong with it.
std::string verify(double v, int n, int exact) {
  const fmtio::Digits r = fmtio::round_digits(v, n, exact);
  const int k = std::min(n, exact);
  for (int i = k; i < n; ++i) {
    if (r.at(i) != '0') return shown(v, n, exact, r, "a digit beyond the rounding is not 0");
  }
  if (v == 0) {
    const bool zero = r.exponent == 0 && std::all_of(r.digit.begin(), r.digit.begin() + r.count,
                                                     [](char c) { return c == '0'; });
    return zero ? "" : shown(v, n, exact, r, "zero has digits");
  }
  uint64_t d = 0;
  for (int i = 0; i < k; ++i) {
    const char c = r.at(i);
    if (c < '0' || c > '9') return shown(v, n, exact, r, "not a digit");
    d = d * 10 + static_cast<uint64_t>(c - '0');
  }
  if (d < power(10, k - 1)) return shown(v, n, exact, r, "the first digit is 0");

  const Binary b = binary(v);
  const int p = decimal_exponent(b);
  if (r.exponent == p + 1 && d == power(10, k - 1)) {
    d = power(10, k);  // the carry: 10...0 at the value's own exponent
  } else if (r.exponent != p) {
    return shown(v, n, exact, r, ("the exponent of the value is " + std::to_string(p)).c_str());
  }
  const int q = p - k;  // 2|v| = m × 2^(e+1) against (2D ± 1) × 2^q × 5^q
  if (compare_scaled(2 * d - 1, q, q, b.m, b.e + 1, 0) > 0) {
    return shown(v, n, exact, r, "too large");
  }
  if (compare_scaled(b.m, b.e + 1, 0, 2 * d + 1, q, q) >= 0) {
    return shown(v, n, exact, r, "too small");
  }
  return "";
}

// Verifies each rounding it is given, reports the first ten faults and, at its end, their count.
class Sweep {
 public:
  void check(double v, int n, int exact) {
    ++checked_;
    std::string fault = verify(v, n, exact);
    if (!fault.empty() && ++faults_ <= 10) ADD_FAILURE() << fault;
  }
  ~Sweep() { EXPECT_EQ(faults_, 0) << "of " << checked_ << " roundings"; }

 private:
  long long checked_ = 0, faults_ = 0;
};

TEST(Decimal, EveryExponentOfBothBinaryTypes) {
  std::mt19937_64 random(20261223);
  Sweep sweep;
  // Floats, with the digits the formats take from a 32-bit value and with all of them.
  for (uint32_t biased = 0; biased < 255; ++biased) {
    for (uint32_t fraction : {uint32_t{1}, uint32_t{0x400000}, uint32_t{0x7FFFFF},
                              static_cast<uint32_t>(random() & 0x7FFFFF)}) {
      const auto f = std::bit_cast<float>(biased << 23 | fraction);
      for (int n = 1; n <= 20; ++n) {
        sweep.check(f, n, 7);
        sweep.check(-f, n, 17);
      }
    }
  }
  // Doubles: the lowest, the middle and the highest significand, and one at random.
  for (uint64_t biased = 0; biased < 2047; ++biased) {
    for (uint64_t fraction : {uint64_t{1}, uint64_t{1} << 51, (uint64_t{1} << 52) - 1,
                              random() & ((uint64_t{1} << 52) - 1)}) {
      const auto v = std::bit_cast<double>(biased << 52 | fraction);
      for (int n = 1; n <= 17; ++n) sweep.check(n % 2 ? v : -v, n, n % 3 ? 17 : 16);
    }
  }
  for (double zero : {0.0, -0.0}) sweep.check(zero, 17, 17);
}

// Random bit patterns, with n and exact at random: most with binary exponents within ±128 (every
// magnitude of a 32-bit real), the rest over the whole range, whose long expansions cost more.
void check_random(Sweep& sweep, std::mt19937_64& random, uint64_t bits) {
  const auto v = std::bit_cast<double>(bits);
  if (!std::isfinite(v)) return;
  const uint64_t choice = random();
  sweep.check(v, static_cast<int>(choice % 20) + 1, static_cast<int>(choice / 20 % 17) + 1);
}

TEST(Decimal, RandomDoublesNearOne) {
  std::mt19937_64 random(42);
  Sweep sweep;
  for (int i = 0; i < NEAR_ONE_COUNT; ++i) {
    const uint64_t bits = random();
    const uint64_t biased = 1023 - 128 + (bits >> 52 & 0x7FF) % 257;
    check_random(sweep, random, (bits & ~(uint64_t{0x7FF} << 52)) | biased << 52);
  }
}

TEST(Decimal, RandomDoublesAnywhere) {
  std::mt19937_64 random(43);
  Sweep sweep;
  for (int i = 0; i < ANYWHERE_COUNT; ++i) check_random(sweep, random, random());
}

// A value c × 10^p whose digits c end in 5 lies exactly halfway at one digit fewer than c has;
// it rounds away from zero there, and its neighbours either way round toward themselves.
TEST(Decimal, HalfwayValuesAndTheirNeighbours) {
  std::mt19937_64 random(7);
  Sweep sweep;
  const auto digits_of = [](uint64_t c) {
    int count = 0;
    for (; c != 0; c /= 10) ++count;
    return count;
  };
  const auto around = [&](double v, int k) {
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
      for (double s : {w, -w}) {
        sweep.check(s, k, 17);
        sweep.check(s, k + 3, k);
      }
    }
  };
  for (int round = 0; round < HALFWAY_ROUNDS; ++round) {
    // Whole numbers c × 10^p = c × 5^p × 2^p, c = 10u + 5, exact while c × 5^p < 2^53.
    for (int p = 0; p <= 21; ++p) {
      const uint64_t room = (uint64_t{1} << 53) / power(5, p);
      if (room < 25) break;
      const uint64_t c = 10 * (1 + random() % ((room - 15) / 10)) + 5;
      around(std::ldexp(static_cast<double>(c * power(5, p)), p), digits_of(c) - 1);
    }
    // Fractions t / 2^j = t × 5^j / 10^j with t odd: t × 5^j ends in 5. Kept below 10^17, and t
    // below 2^53.
    for (int j = 1; j <= 24; ++j) {
      const uint64_t five = power(5, j);
      const uint64_t room = std::min(power(10, 17) / five, uint64_t{1} << 53);
      if (room < 4) break;
      const uint64_t t = (1 + random() % (room / 2 - 1)) * 2 + 1;
      around(std::ldexp(static_cast<double>(t), -j), digits_of(t * five) - 1);
    }
  }
}

}  // namespace
