#include "data/MDATA.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "data/IEEE.h"
#include "driver/OERROR.h"
#include "fmtio/records.h"
#include "header/HDRVAL.h"

namespace {

constexpr int CODES = 1440;              // 16-bit codes in one output record
constexpr int MOST_VALUES = 720;         // values of one input record, 8-bit data apart
constexpr double HIGHEST = 32767.0;      // codes of defined pixels: -32767 .. 32767
constexpr double BLANK = -32768.0;       // the blank code
constexpr uint16_t BLANK_BITS = 0x8000;  // the blank code as 16 bits
// Added to a quotient of the same sign and truncated, it rounds halves away from zero; 0.5 itself
// would carry 0.49999999999999994 up to 1.
constexpr double BELOW_HALF = 0.49999999999999994;

// How one BITPIX lays out its data: values per input record, input records per output record.
struct Layout {
  int bitpix;
  int32_t per_record;
  int32_t step;
};
constexpr Layout LAYOUTS[] = {
    {8, 2880, 1}, {16, 1440, 1}, {32, 720, 2}, {-32, 720, 2}, {-64, 360, 4}};

// The mapping of a value onto its code. With a constant image (OUTSCALE 0) every defined pixel
// becomes code 0, and the divisor is 1 so that nothing is ever divided by zero.
struct Scaling {
  double bscale, bzero;  // physical value of integer data: v * bscale + bzero
  double zero, scale;    // code: (value - zero) / scale
  bool constant;
};
Scaling scaling() {
  const bool constant = HDRVAL.OUTSCALE == 0.0f;
  return {HDRVAL.BSCALE, HDRVAL.BZERO, HDRVAL.OUTZERO, constant ? 1.0 : HDRVAL.OUTSCALE, constant};
}

// Values in FITS order (most significant byte first) to and from machine order.
inline uint16_t fits16(uint16_t v) {
  return std::endian::native == std::endian::little ? __builtin_bswap16(v) : v;
}
inline uint32_t fits32(uint32_t v) {
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}
inline uint64_t fits64(uint64_t v) {
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

alignas(64) fmtio::Record output;

// The input values, the codes of one record as doubles, and the output codes never overlap.
using Bytes = const unsigned char* __restrict;
using Codes = unsigned char* __restrict;
using Quotients = double* __restrict;

inline double quotient(double x, const Scaling& s) {
  const double q = (x - s.zero) / s.scale;
  return s.constant ? 0.0 : q;
}
inline double rounded(double q) { return q + std::copysign(BELOW_HALF, q); }

// The code of a quotient, as a double: clamped to -32767..32767, which also truncates it once it is
// converted to an integer; a NaN quotient gives the blank code.
inline double code_of(double q) {
  double r = q > -HIGHEST ? q : -HIGHEST;
  r = r < HIGHEST ? r : HIGHEST;
  return q == q ? r : BLANK;
}

// The code k of a record, in FITS order, from its value in -32768..32767, so the conversion is
// always defined; undefined pixels get the blank code.
inline void store(unsigned char* out, int k, double code, bool defined) {
  const auto bits = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int32_t>(code)));
  const uint16_t fits = fits16(defined ? bits : BLANK_BITS);
  std::memcpy(out + 2 * k, &fits, 2);
}

// 8-bit data have 256 values: their codes are made once, with the same arithmetic, and looked up.
using CodeTable = std::array<uint16_t, 256>;
CodeTable byte_codes(const Scaling& s) {
  CodeTable table;
  for (int p = 0; p < 256; ++p) {
    unsigned char code[2];
    store(code, 0, code_of(quotient(p * s.bscale + s.bzero, s)), true);
    std::memcpy(&table[static_cast<std::size_t>(p)], code, 2);
  }
  return table;
}
void convert_u8(Bytes in, Codes out, int n, const CodeTable& table) {
  for (int k = 0; k < n; ++k) std::memcpy(out + 2 * k, &table[in[k]], 2);
}

// The other types take two passes over each record, which the compiler vectorises well where a
// single pass would not: first the code of every value as a double, then the 16-bit codes, with
// the blank code for the undefined values.

// 32-bit data: the physical value's quotient, truncated toward zero; -2147483648 is undefined.
inline int32_t load_i32(const unsigned char* in, int k) {
  uint32_t bits;
  std::memcpy(&bits, in + 4 * k, 4);
  return static_cast<int32_t>(fits32(bits));
}
ZORCVT_WIDE_LOOP
void convert_i32(Bytes in, Codes out, int n, Scaling s, Quotients r) {
  for (int k = 0; k < n; ++k) r[k] = code_of(quotient(load_i32(in, k) * s.bscale + s.bzero, s));
  for (int k = 0; k < n; ++k) store(out, k, r[k], load_i32(in, k) != INT32_MIN);
}

// IEEE data: the value's quotient rounded half away from zero. A value is undefined when all its
// bits are set or it is not finite; the first is a NaN pattern, so the finite test covers both.
inline uint32_t load_b32(const unsigned char* in, int k) {
  uint32_t bits;
  std::memcpy(&bits, in + 4 * k, 4);
  return fits32(bits);
}
inline bool finite32(uint32_t bits) {
  bool ok;
  OKREAL4(std::bit_cast<float>(bits), ok);
  return ok;
}
ZORCVT_WIDE_LOOP
void convert_f32(Bytes in, Codes out, int n, Scaling s, Quotients r) {
  for (int k = 0; k < n; ++k) {
    r[k] = code_of(rounded(quotient(std::bit_cast<float>(load_b32(in, k)), s)));
  }
  for (int k = 0; k < n; ++k) store(out, k, r[k], finite32(load_b32(in, k)));
}

inline uint64_t load_b64(const unsigned char* in, int k) {
  uint64_t bits;
  std::memcpy(&bits, in + 8 * k, 8);
  return fits64(bits);
}
inline bool finite64(uint64_t bits) {
  bool ok;
  OKREAL8(std::bit_cast<double>(bits), ok);
  return ok;
}
ZORCVT_WIDE_LOOP
void convert_f64(Bytes in, Codes out, int n, Scaling s, Quotients r) {
  for (int k = 0; k < n; ++k) {
    r[k] = code_of(rounded(quotient(std::bit_cast<double>(load_b64(in, k)), s)));
  }
  for (int k = 0; k < n; ++k) store(out, k, r[k], finite64(load_b64(in, k)));
}

void fill_blank(fmtio::Record& record) {
  for (int k = 0; k < CODES; ++k) store(record.data(), k, BLANK, false);
}

void read(int32_t unit, int64_t n, fmtio::Record& record) {
  if (fmtio::read_record(unit, n, record) != 0) OERROR("MDATA: Cannot read FITS file");
}
// The input record itself, lent by the input unit until its next transfer: no copy.
const unsigned char* view(int32_t unit, int64_t n) {
  const unsigned char* record = nullptr;
  if (fmtio::view_record(unit, n, record) != 0) OERROR("MDATA: Cannot read FITS file");
  return record;
}
void write(int32_t unit, int64_t n, const fmtio::Record& record) {
  if (fmtio::write_record(unit, n, record) != 0) OERROR("MDATA: Cannot write to FITS file");
}

// The layout of the store's BITPIX, which must agree with its record counts.
const Layout& layout() {
  const int64_t bitpix = nearest_integer(HDRVAL.real(SLOT::BITPIX));
  for (const Layout& l : LAYOUTS) {
    if (l.bitpix == bitpix && l.per_record == HDRVAL.NPERREC && l.step == HDRVAL.RECSTEP) return l;
  }
  OERROR("Bad FITS header: Bad BITPIX");
}

}  // namespace

void MDATA(int32_t out_unit, int32_t in_unit) {
  const Layout& l = layout();
  const Scaling s = scaling();
  const int32_t last_count = std::clamp(HDRVAL.NLAST, int32_t{0}, l.per_record);
  const int64_t last = HDRVAL.LASTREC;

  const CodeTable table = l.bitpix == 8 ? byte_codes(s) : CodeTable{};
  alignas(64) std::array<double, MOST_VALUES> quotients;
  using Convert = void (*)(Bytes, Codes, int, Scaling, Quotients);
  const Convert convert = l.bitpix == 32    ? convert_i32
                          : l.bitpix == -32 ? convert_f32
                                            : convert_f64;

  int64_t orec = 1;
  for (int64_t irec = HDRVAL.NHDREC + 1; irec <= last; irec += l.step) {
    ++orec;
    if (l.bitpix == 16) {  // a byte copy of the record, fill bytes included
      read(in_unit, irec, output);
      write(out_unit, orec, output);
      continue;
    }
    fill_blank(output);
    if (l.bitpix == 8) {  // one input record fills up to two output records
      const unsigned char* input = view(in_unit, irec);
      const int n = irec == last ? last_count : l.per_record;
      convert_u8(input, output.data(), std::min(n, CODES), table);
      write(out_unit, orec, output);
      if (n > CODES) {
        fill_blank(output);
        ++orec;
        convert_u8(input + CODES, output.data(), n - CODES, table);
        write(out_unit, orec, output);
      }
      continue;
    }
    for (int64_t j = irec; j <= std::min(irec + l.step - 1, last); ++j) {
      const unsigned char* input = view(in_unit, j);
      const int n = j == last ? last_count : l.per_record;
      unsigned char* out = output.data() + 2 * (j - irec) * l.per_record;
      convert(input, out, n, s, quotients.data());
    }
    write(out_unit, orec, output);
  }
  if (fmtio::flush_unit(out_unit) != 0) OERROR("MDATA: Cannot write to FITS file");
}
