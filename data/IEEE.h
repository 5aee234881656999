// Screening of IEEE 754 values taken from FITS data (already in machine order), and the two
// subnormal defaults of the undefined value. Bit tests only: no floating-point operation, so no
// exception for any pattern, NaNs and infinities included.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

// OK := the value is finite: |value| <= the largest finite value of its format. Zeros and
// subnormals pass; infinities and every NaN fail.
inline void OKREAL4(const float& value, bool& ok) {
  ok = (std::bit_cast<uint32_t>(value) & 0x7FFFFFFFu) <= 0x7F7FFFFFu;
}
inline void OKREAL8(const double& value, bool& ok) {
  ok = (std::bit_cast<uint64_t>(value) & 0x7FFFFFFFFFFFFFFFu) <= 0x7FEFFFFFFFFFFFFFu;
}

// The largest subnormal numbers: 0x007FFFFF and 0x000FFFFFFFFFFFFF.
void RMINNORMAL(float& result);
void DMINNORMAL(double& result);

// The largest finite single, 0x7F7FFFFF: the value at which 32-bit roundings saturate.
constexpr float LARGEST_SINGLE = std::bit_cast<float>(0x7F7FFFFFu);

// A value rounded to 32 bits, saturating at the largest finite single instead of becoming
// infinite (the clamp comes first, so the conversion never leaves the range of a float). A NaN
// stays a NaN.
template <class Wide>
float to_single(Wide x) {
  const Wide top = LARGEST_SINGLE;
  return static_cast<float>(std::clamp(x, -top, top));
}
