#include "header/MSCAN.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "data/CHECKSUM.h"
#include "data/CHUNKS.h"
#include "data/IEEE.h"
#include "data/LOOPS.h"
#include "data/PIXEL.h"
#include "driver/OERROR.h"
#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"
#include "header/HDRVAL.h"

namespace {

// What a value offers to the running minimum and maximum: the value itself when it is defined,
// otherwise the identity of each (NO_LO, NO_HI), which can never become an extreme.
template <class Type>
struct Offer {
  using Value = typename Type::Value;
  using Limits = std::numeric_limits<Value>;
  static constexpr Value NO_LO = Limits::has_infinity ? Limits::infinity() : Limits::max();
  static constexpr Value NO_HI = Limits::has_infinity ? -Limits::infinity() : Limits::lowest();
  static void take(const unsigned char* values, int64_t k, Value& lo, Value& hi) {
    const auto bits = Type::bits(values, k);
    const bool defined = Type::defined(bits);  // no branch: the loop vectorises
    lo = defined ? Type::value(bits) : NO_LO;
    hi = defined ? Type::value(bits) : NO_HI;
  }
};

// Running extremes in 64 bytes of lanes: value i of a run of values goes to lane i % LANES. Each
// lane takes a value only when it is strictly beyond the lane's extreme, as the sequential scan
// does; lanes are independent, so the loop over one row of lanes is vectorised. A record holds a
// whole number of rows, so the lanes of consecutive records line up.
template <class Type>
struct Extremes {
  using Value = typename Type::Value;
  static constexpr int LANES = 64 / Type::SIZE;
  static_assert(Type::PER_RECORD % LANES == 0);
  alignas(64) std::array<Value, LANES> lo;
  alignas(64) std::array<Value, LANES> hi;

  void clear() {
    lo.fill(Offer<Type>::NO_LO);
    hi.fill(Offer<Type>::NO_HI);
  }
  void merge(const Extremes& other) {
    for (int j = 0; j < LANES; ++j) {
      lo[j] = other.lo[j] < lo[j] ? other.lo[j] : lo[j];
      hi[j] = other.hi[j] > hi[j] ? other.hi[j] : hi[j];
    }
  }
  Value lowest() const {
    Value m = lo[0];
    for (Value v : lo) m = v < m ? v : m;
    return m;
  }
  Value highest() const {
    Value m = hi[0];
    for (Value v : hi) m = v > m ? v : m;
    return m;
  }
};

// Folds n values (at most one row of lanes) into the first n lanes. The three regions do not
// overlap, which lets the compiler vectorise the loop.
template <class Type>
void fold_row(const unsigned char* __restrict at, typename Type::Value* __restrict lo,
              typename Type::Value* __restrict hi, int n) {
  for (int j = 0; j < n; ++j) {
    typename Type::Value l, h;
    Offer<Type>::take(at, j, l, h);
    lo[j] = l < lo[j] ? l : lo[j];
    hi[j] = h > hi[j] ? h : hi[j];
  }
}

// Folds the first count values of a run of records into the lanes.
template <class Type>
ZORCVT_LOOP_BODY void fold_body(const unsigned char* values, int64_t count, Extremes<Type>& into) {
  constexpr int LANES = Extremes<Type>::LANES;
  for (int64_t i = 0; i < count; i += LANES, values += LANES * Type::SIZE)
    fold_row<Type>(values, into.lo.data(), into.hi.data(),
                   static_cast<int>(std::min<int64_t>(LANES, count - i)));
}
template <class Type>
ZORCVT_WIDE_COPY void fold_wide(const unsigned char* values, int64_t count, Extremes<Type>& into) {
  fold_body<Type>(values, count, into);
}
template <class Type>
void fold(const unsigned char* values, int64_t count, Extremes<Type>& into) {
  if (loops::wide()) {
    fold_wide<Type>(values, count, into);
  } else {
    fold_body<Type>(values, count, into);
  }
}

// The sequential scan of a run of values: each defined value in turn, compared at its own
// precision, stored rounded to 32 bits when it replaces an extreme.
template <class Type>
void scan_in_order(const unsigned char* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    typename Type::Value l, h;
    Offer<Type>::take(values, i, l, h);
    if (l < HDRVAL.DATAMIN) HDRVAL.DATAMIN = to_single(l);
    if (h > HDRVAL.DATAMAX) HDRVAL.DATAMAX = to_single(h);
  }
}

// The physical value of an integer code: code * BSCALE + BZERO in extended precision (the product
// of a 32-bit code and a 24-bit significand is exact in 64 bits), rounded to 32 bits.
template <class Code>
float physical(Code code) {
  static_assert(std::numeric_limits<long double>::digits >= 64);
  return to_single(static_cast<long double>(code) * HDRVAL.BSCALE + HDRVAL.BZERO);
}

// The scan as a pass of chunks: each chunk folds into lanes of its own; the main thread merges
// them in file order. 16-bit data are copied into the output as they stand, so with a checksum
// asked for each chunk also sums its records, fill included: the scan's read gives the output's
// DATASUM, and the copy inside the system needs no look at the bytes.
//
// Integer data. The map from a code p to to_single(p * BSCALE + BZERO) is monotonic: the product
// is exact, and adding BZERO, rounding to 64 bits, clamping and rounding to 32 bits each keep the
// order (non-decreasing for BSCALE > 0, non-increasing for BSCALE < 0, constant for 0). So the
// extremes of the physical values are the physical values of the extreme defined codes, and the
// scan only has to find those two codes, in any order. A zero extreme cannot change sign this way:
// a physical value is zero only by exact cancellation (BSCALE and BZERO are multiples of the
// smallest subnormal, so nothing else rounds to zero), which one code alone achieves.
//
// IEEE data, chunk by chunk in file order. When a chunk's extreme goes beyond the running one,
// the sequential scan ends with the first value of the chunk that reaches that extreme, rounded
// to 32 bits; for any non-zero result all such values round to the same single, so the lanes give
// it directly. A result of zero may carry either sign, which depends on the order of the values:
// such a chunk (rare: the extreme must move to zero) is scanned again in order.
template <class Type>
struct Scan {
  static constexpr bool REAL = std::is_floating_point_v<typename Type::Value>;
  std::array<Extremes<Type>, chunks::MAX_SLOTS> lanes;  // of each slot's chunk
  Extremes<Type> codes;                                 // of every chunk taken (integer data)
  std::array<uint32_t, chunks::MAX_SLOTS> sums;         // of each slot's records (copied data)
  bool summed = false;                                  // the records are summed

  void work(chunks::Chunk& c) {
    Extremes<Type>& mine = lanes[static_cast<std::size_t>(c.slot)];
    mine.clear();
    if (c.got != c.records) return;
    fold(c.input, c.values, mine);
    if (summed)
      sums[static_cast<std::size_t>(c.slot)] =
          checksum::sum(c.input, static_cast<std::size_t>(c.records) * fmtio::RECORD_BYTES);
  }

  void take(chunks::Chunks run) {
    for (chunks::Chunk* c : run) take_one(*c);
  }

  void take_one(const chunks::Chunk& c) {
    if (c.got < c.records) OERROR("MREAD: Cannot read FITS file");
    if (summed)
      HDRVAL.DATASUM = checksum::add(HDRVAL.DATASUM, sums[static_cast<std::size_t>(c.slot)]);
    const Extremes<Type>& chunk = lanes[static_cast<std::size_t>(c.slot)];
    if constexpr (!REAL) {
      codes.merge(chunk);
    } else {
      const auto lo = chunk.lowest();
      const auto hi = chunk.highest();
      const bool new_lo = lo < HDRVAL.DATAMIN;
      const bool new_hi = hi > HDRVAL.DATAMAX;
      if ((new_lo && to_single(lo) == 0.0f) || (new_hi && to_single(hi) == 0.0f)) {
        scan_in_order<Type>(c.input, c.values);
        return;
      }
      if (new_lo) HDRVAL.DATAMIN = to_single(lo);
      if (new_hi) HDRVAL.DATAMAX = to_single(hi);
    }
  }

  // The extremes of integer data, once every chunk is taken.
  void finish() {
    if constexpr (!REAL) {
      const auto lo = codes.lowest();
      const auto hi = codes.highest();
      if (lo > hi) return;  // no defined value
      const bool rising = HDRVAL.BSCALE >= 0.0f;
      const float low = physical(rising ? lo : hi);
      const float high = physical(rising ? hi : lo);
      if (low < HDRVAL.DATAMIN) HDRVAL.DATAMIN = low;
      if (high > HDRVAL.DATAMAX) HDRVAL.DATAMAX = high;
    }
  }
};

// Reads data records NHDREC+1 .. LASTREC, the count of values of each NPERREC but NLAST for the
// last. A record that cannot be read (the file is shorter than LASTREC records) ends the run.
template <class Type>
void scan(int32_t unit) {
  static Scan<Type> job;
  job.codes.clear();
  job.summed = HDRVAL.CHECKSUM && Type::BITPIX == pixel::I16::BITPIX;
  HDRVAL.DATASUM = 0;
  assert(HDRVAL.NPERREC == Type::PER_RECORD &&
         "the scan decodes the values, and its lanes line up, in its type's layout alone");
  const chunks::Plan plan{unit, HDRVAL.NHDREC + 1, HDRVAL.LASTREC, 1, 0, HDRVAL.NPERREC,
                          HDRVAL.NLAST};
  fmtio::flush_console();
  fmtio::progress_begin("Scanning", plan.first, plan.last, fmtio::RECORD_BYTES);
  chunks::run(plan, job);
  fmtio::progress_end();
  job.finish();
}

}  // namespace

void MSCAN(int32_t unit) {
  HDRVAL.DATAMIN = 1.0E34f;
  HDRVAL.DATAMAX = -1.0E34f;
  // The first-record checks admit no other BITPIX.
  static_cast<void>(pixel::with_type(HDRVAL.whole(SLOT::BITPIX),
                                     [unit](auto type) { scan<decltype(type)>(unit); }));
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars("Data max and min = "),
                                         fmtio::r32(HDRVAL.DATAMAX), fmtio::r32(HDRVAL.DATAMIN)});
}
