#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "data/IEEE.h"

namespace {

bool ok4(uint32_t bits) {
  bool ok = false;
  OKREAL4(std::bit_cast<float>(bits), ok);
  return ok;
}
bool ok8(uint64_t bits) {
  bool ok = false;
  OKREAL8(std::bit_cast<double>(bits), ok);
  return ok;
}

}  // namespace

TEST(IEEE, SingleScreenPassesEveryFiniteValueOnly) {
  EXPECT_TRUE(ok4(0x00000000));   // +0
  EXPECT_TRUE(ok4(0x80000000));   // -0
  EXPECT_TRUE(ok4(0x00000001));   // smallest subnormal
  EXPECT_TRUE(ok4(0x007FFFFF));   // largest subnormal
  EXPECT_TRUE(ok4(0x3F800000));   // 1
  EXPECT_TRUE(ok4(0x7F7FFFFF));   // largest finite
  EXPECT_TRUE(ok4(0xFF7FFFFF));   // its negative
  EXPECT_FALSE(ok4(0x7F800000));  // +infinity
  EXPECT_FALSE(ok4(0xFF800000));  // -infinity
  EXPECT_FALSE(ok4(0x7FC00000));  // quiet NaN
  EXPECT_FALSE(ok4(0x7F800001));  // signalling NaN
  EXPECT_FALSE(ok4(0xFFFFFFFF));  // negative NaN, full payload
}

TEST(IEEE, DoubleScreenPassesEveryFiniteValueOnly) {
  EXPECT_TRUE(ok8(0x0000000000000000));   // +0
  EXPECT_TRUE(ok8(0x8000000000000000));   // -0
  EXPECT_TRUE(ok8(0x0000000000000001));   // smallest subnormal
  EXPECT_TRUE(ok8(0x7FEFFFFFFFFFFFFF));   // largest finite
  EXPECT_TRUE(ok8(0xFFEFFFFFFFFFFFFF));   // its negative
  EXPECT_FALSE(ok8(0x7FF0000000000000));  // +infinity
  EXPECT_FALSE(ok8(0xFFF0000000000000));  // -infinity
  EXPECT_FALSE(ok8(0x7FF8000000000000));  // quiet NaN
  EXPECT_FALSE(ok8(0x7FF0000000000001));  // signalling NaN
  EXPECT_FALSE(ok8(0xFFFFFFFFFFFFFFFF));  // negative NaN, full payload
}

TEST(IEEE, SubnormalDefaultsAreTheLargestSubnormals) {
  float single = 1;
  double dbl = 1;
  RMINNORMAL(single);
  DMINNORMAL(dbl);
  EXPECT_EQ(std::bit_cast<uint32_t>(single), 0x007FFFFFu);
  EXPECT_EQ(std::bit_cast<uint64_t>(dbl), 0x000FFFFFFFFFFFFFu);
  EXPECT_EQ(std::bit_cast<uint32_t>(LARGEST_SINGLE), 0x7F7FFFFFu);
}
