// The six pixel types of FITS data, described once: how many values an input record holds, how
// many input records fill how many output records, the byte order, how a value is decoded, which
// values are undefined and whether BSCALE and BZERO apply. The data scan and the conversion both
// read pixels through these descriptions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "data/IEEE.h"
#include "fmtio/records.h"

namespace pixel {

// 16-bit codes in one output record.
constexpr int32_t CODES = fmtio::RECORD_BYTES / 2;

// The codes of the output: a defined pixel gets one of -HIGHEST_CODE .. HIGHEST_CODE, an undefined
// one the blank code, the lowest 16-bit value.
constexpr int16_t HIGHEST_CODE = 32767;
constexpr int16_t BLANK_CODE = -32768;

enum class Undefined {
  NONE,        // every value is defined
  LOWEST,      // the lowest value of the type is undefined (-32768, -2^31, -2^63)
  NOT_FINITE,  // infinities and NaNs, all bits set among them, are undefined
};

template <int BITPIX_, class Value_, Undefined UNDEFINED>
struct Type {
  static constexpr int BITPIX = BITPIX_;
  using Value = Value_;
  static constexpr int SIZE = sizeof(Value);
  using Bits =
      std::conditional_t<SIZE == 1, uint8_t,
                         std::conditional_t<SIZE == 2, uint16_t,
                                            std::conditional_t<SIZE == 4, uint32_t, uint64_t>>>;

  static constexpr int32_t PER_RECORD = fmtio::RECORD_BYTES / SIZE;
  // A group of STEP input records fills OUTPUTS whole output records: value n of the data is code n
  // of the output data, across record boundaries on both sides.
  static constexpr int32_t STEP = PER_RECORD >= CODES ? 1 : CODES / PER_RECORD;
  static constexpr int32_t OUTPUTS = STEP * PER_RECORD / CODES;
  static_assert(STEP * PER_RECORD == OUTPUTS * CODES);

  // BSCALE and BZERO apply to integer data; IEEE values stand as they are.
  static constexpr bool SCALED = std::is_integral_v<Value>;
  // The precision in which a value is scaled and converted: double, which holds every value of up
  // to 32 bits, or for 64-bit integers the extended precision, which holds every one of them.
  using Working = std::conditional_t<SCALED && SIZE == 8, long double, double>;
  static_assert(std::numeric_limits<Working>::digits >= 8 * SIZE || !SCALED);

  // FITS stores every multi-byte value most significant byte first; the same swap takes the
  // bits from machine order to FITS order and back.
  static Bits swapped(Bits b) {
    if constexpr (SIZE > 1 && std::endian::native == std::endian::little) {
      if constexpr (SIZE == 2) b = __builtin_bswap16(b);
      if constexpr (SIZE == 4) b = __builtin_bswap32(b);
      if constexpr (SIZE == 8) b = __builtin_bswap64(b);
    }
    return b;
  }
  // The bits of value k of a record, in machine order, and their store in FITS order.
  static Bits bits(const unsigned char* record, int64_t k) {
    Bits b;
    std::memcpy(&b, record + k * SIZE, SIZE);
    return swapped(b);
  }
  static void put(unsigned char* record, int64_t k, Bits b) {
    b = swapped(b);
    std::memcpy(record + k * SIZE, &b, SIZE);
  }
  static Value value(Bits b) { return std::bit_cast<Value>(b); }

  static bool defined(Bits b) {
    if constexpr (UNDEFINED == Undefined::LOWEST) {
      return value(b) != std::numeric_limits<Value>::lowest();
    } else if constexpr (UNDEFINED == Undefined::NOT_FINITE) {
      bool ok = false;
      if constexpr (SIZE == 4) OKREAL4(value(b), ok);
      if constexpr (SIZE == 8) OKREAL8(value(b), ok);
      return ok;
    } else {
      return true;
    }
  }
};

using U8 = Type<8, uint8_t, Undefined::NONE>;
using I16 = Type<16, int16_t, Undefined::LOWEST>;
using I32 = Type<32, int32_t, Undefined::LOWEST>;
using I64 = Type<64, int64_t, Undefined::LOWEST>;
using F32 = Type<-32, float, Undefined::NOT_FINITE>;
using F64 = Type<-64, double, Undefined::NOT_FINITE>;

// Calls visit with a value of the type that BITPIX names and returns true; false for any other.
template <class Visit>
bool with_type(int64_t bitpix, Visit&& visit) {
  switch (bitpix) {
    case U8::BITPIX: visit(U8{}); return true;
    case I16::BITPIX: visit(I16{}); return true;
    case I32::BITPIX: visit(I32{}); return true;
    case I64::BITPIX: visit(I64{}); return true;
    case F32::BITPIX: visit(F32{}); return true;
    case F64::BITPIX: visit(F64{}); return true;
    default: return false;
  }
}

}  // namespace pixel
