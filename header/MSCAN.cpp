#include "header/MSCAN.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "data/CHECKSUM.h"
#include "data/CHUNKS.h"
#include "data/IEEE.h"
#include "data/LOOPS.h"
#include "data/PIXEL.h"
#include "driver/OERROR.h"
#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/option_values.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"
#include "header/HDRVAL.h"
#include "header/HINTS.h"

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
// of a 32-bit code and a 24-bit significand is exact in 64 bits; a 64-bit code is held exactly),
// rounded to 32 bits.
template <class Code>
float physical(Code code) {
  static_assert(std::numeric_limits<long double>::digits >= 64);
  return to_single(static_cast<long double>(code) * HDRVAL.BSCALE + HDRVAL.BZERO);
}

// The percentiles of --clip come from a histogram of the defined values. A value's bin is the
// upper 16 bits of its 32-bit real's ordered bit pattern: the bits with the sign bit inverted for
// a positive sign, all bits inverted for a negative one, so that the order of the patterns is the
// order of the values and -0.0 lies just below +0.0. Counts are whole numbers, so the totals, and
// the range, are the same whatever the threads and the order of the chunks.
constexpr int BIN_BITS = 16;
constexpr int BINS = 1 << BIN_BITS;
constexpr uint32_t SIGN = 0x80000000u;

uint32_t ordered(uint32_t bits) {
  return bits ^ (static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31) | SIGN);
}
uint32_t unordered(uint32_t key) { return key ^ ((key & SIGN) != 0 ? SIGN : ~uint32_t{0}); }
uint32_t bin_of(float v) { return ordered(std::bit_cast<uint32_t>(v)) >> BIN_BITS; }
float lowest_in(uint32_t bin) { return std::bit_cast<float>(unordered(bin << BIN_BITS)); }
float highest_in(uint32_t bin) {
  return std::bit_cast<float>(unordered(bin << BIN_BITS | ((uint32_t{1} << BIN_BITS) - 1)));
}

// 32-bit codes are counted by code where they can be: a part has besides its bins the counts of
// a window of WINDOW consecutive codes, which starts WINDOW / 2 codes below the first code of the
// first chunk counted into it. A piece whose codes all lie in the window is counted so, without
// working out a physical value (a sky takes few codes); the counts of the codes are put into the
// bins of their physical values when the part is emptied. 8-bit data use the same places for the
// counts of pairs of consecutive bytes (the first byte, then the second times 256): one count for
// two values, put into the bins of both bytes when the part is emptied.
constexpr int WINDOW_BITS = 16;
constexpr uint32_t WINDOW = uint32_t{1} << WINDOW_BITS;
constexpr uint32_t WINDOW_AT = BINS + 2;  // the place of the window's first code in a part

// The counts of the bins. A chunk is counted into a part of 32-bit counts that its thread holds
// for that chunk alone; the parts are added into the 64-bit totals at the end, or before one
// could overflow. PARTS bounds the memory whatever the number of threads (a part is 512 KiB, and
// only the pages of counts that some value went to are ever touched); a thread that finds none
// free waits.
struct Histogram {
  static constexpr int PARTS = 8;
  // Each part has places for UNDEFINED_BIN and EXTENDED_BIN, then the window's codes.
  std::array<std::array<uint32_t, WINDOW_AT + WINDOW>, PARTS> part;
  std::array<uint32_t, PARTS> window;  // the first code of a part's window, as 32 bits
  std::array<bool, PARTS> windowed;    // the window is placed
  const uint32_t* byte_bins = nullptr;  // 8-bit data: the bin of each byte; the window holds pairs
  std::array<uint64_t, PARTS> held;  // values counted into a part since it was last emptied
  std::array<bool, PARTS> used;      // taken in this pass
  std::array<uint64_t, BINS> total;
  std::array<int, PARTS> idle;       // the parts free, the next to take last
  int idle_count;
  std::mutex lock;
  std::condition_variable freed;

  void begin(const uint32_t* bins_of_bytes) {
    byte_bins = bins_of_bytes;
    for (int p = 0; p < PARTS; ++p) {
      if (used[static_cast<std::size_t>(p)]) empty(static_cast<std::size_t>(p));
      used[static_cast<std::size_t>(p)] = false;
      held[static_cast<std::size_t>(p)] = 0;
      windowed[static_cast<std::size_t>(p)] = false;
      idle[static_cast<std::size_t>(p)] = PARTS - 1 - p;
    }
    idle_count = PARTS;
    for (uint64_t& count : total)
      if (count != 0) count = 0;
  }
  // Only the counts that are not zero are written, here and in begin: the pages of the bins that
  // no value fell into stay untouched, and take no memory.
  void empty(std::size_t p) {
    for (std::size_t b = 0; b < part[p].size(); ++b) {
      if (part[p][b] == 0) continue;
      if (b < BINS) total[b] += part[p][b];
      if (b >= WINDOW_AT && byte_bins != nullptr) {
        const auto pair = static_cast<uint32_t>(b - WINDOW_AT);
        total[byte_bins[pair & 0xFFu]] += part[p][b];
        total[byte_bins[pair >> 8]] += part[p][b];
      } else if (b >= WINDOW_AT) {
        const auto code = static_cast<int32_t>(window[p] + static_cast<uint32_t>(b - WINDOW_AT));
        if (code != std::numeric_limits<int32_t>::lowest())  // the undefined code
          total[bin_of(physical(code))] += part[p][b];
      }
      part[p][b] = 0;
    }
    held[p] = 0;
  }
  // A part with room for count more values.
  std::size_t take(int64_t count) {
    std::unique_lock<std::mutex> hold(lock);
    freed.wait(hold, [this] { return idle_count > 0; });
    const auto p = static_cast<std::size_t>(idle[static_cast<std::size_t>(--idle_count)]);
    if (held[p] + static_cast<uint64_t>(count) > std::numeric_limits<uint32_t>::max()) empty(p);
    held[p] += static_cast<uint64_t>(count);
    used[p] = true;
    return p;
  }
  void give(std::size_t p) {
    {
      const std::lock_guard<std::mutex> hold(lock);
      idle[static_cast<std::size_t>(idle_count++)] = static_cast<int>(p);
    }
    freed.notify_one();
  }
  // Once the pass has ended.
  void finish() {
    for (std::size_t p = 0; p < PARTS; ++p)
      if (used[p]) empty(p);
  }

  // The range of a percentage P: the smallest value of the bin that holds the k-th smallest value
  // and the largest of the bin that holds the k-th largest, k = ceil(P x N / 100) for N values.
  // False with no value.
  bool clip_range(std::string_view percent, float& low, float& high) const {
    uint64_t n = 0;
    for (const uint64_t count : total) n += count;
    if (n == 0) return false;
    const auto k = static_cast<uint64_t>(fmtio::clip_rank(percent, static_cast<int64_t>(n)));
    uint32_t b = 0;
    for (uint64_t seen = 0; seen + total[b] < k; ++b) seen += total[b];
    low = lowest_in(b);
    b = BINS - 1;
    for (uint64_t seen = 0; seen + total[b] < k; --b) seen += total[b];
    high = highest_in(b);
    return true;
  }
};
Histogram histogram;

// The bins of one type's defined values, as the scan compares them: integer codes by their
// physical values, -64 values by their rounding to 32 bits. A piece of values is binned first, in
// a loop the compiler vectorises, then counted.
//
// 32-bit and 64-bit codes: the physical value is p * BSCALE + BZERO in extended precision,
// rounded to 32 bits, which no vector unit computes. The same in 32-bit arithmetic, d, is within
// (2 |p * BSCALE| + |d|) 2^-24 (1 + 2^-20) of it, three roundings of relative error 2^-24 each
// (the code, the product and the sum). Where the product is at most 4 |d| (no cancellation to
// speak of) that is 9 units in the last place of d, 18 at most of the 32-bit values' ordered
// patterns across a power of two: if d's pattern lies more than MARGIN from both edges of its bin,
// the rounded physical value is in that bin. Only other values, some in a thousand of a sky and
// values near zero, are worked out in extended precision.
constexpr int BIN_PIECE = 720;
constexpr uint32_t UNDEFINED_BIN = BINS;
constexpr uint32_t EXTENDED_BIN = BINS + 1;  // to be worked out in extended precision
constexpr uint32_t EDGE_MASK = (uint32_t{1} << BIN_BITS) - 1;
constexpr uint32_t MARGIN = 64;
constexpr float NEAR = 4.0f;
constexpr float TINY = 0x1p-100f;  // below it the units in the last place stop shrinking

// to_single(d) for d not a NaN, the clamp done on the bits: a comparison of reals that selects
// a real keeps the compiler from vectorising the loops.
float rounded_single(double d) {
  const auto bits = std::bit_cast<int64_t>(d);
  const auto top = std::bit_cast<int64_t>(static_cast<double>(LARGEST_SINGLE));
  const int64_t magnitude = bits & INT64_MAX;  // signed, as the vector compare is
  const int64_t clamped = (bits & INT64_MIN) | (magnitude > top ? top : magnitude);
  return static_cast<float>(std::bit_cast<double>(clamped));
}

template <class Type>
struct Binning {
  std::array<uint32_t, 256> byte_bin;  // 8-bit data: the bin of each code
  uint32_t zero_bin;                   // of the code 0, BZERO, which images pad with
  float bscale, bzero;

  void begin() {
    if constexpr (Type::BITPIX == pixel::U8::BITPIX) {
      for (int p = 0; p < 256; ++p) byte_bin[static_cast<std::size_t>(p)] = bin_of(physical(p));
    }
    zero_bin = bin_of(physical(0));
    bscale = HDRVAL.BSCALE;
    bzero = HDRVAL.BZERO;
  }
  uint32_t bin(typename Type::Bits bits) const {
    if constexpr (Type::BITPIX == pixel::U8::BITPIX) {
      return byte_bin[bits];
    } else if constexpr (Type::SCALED) {
      const float product = static_cast<float>(Type::value(bits)) * bscale;
      const float d = product + bzero;
      const uint32_t key = ordered(std::bit_cast<uint32_t>(d));
      const uint32_t inside = (key & EDGE_MASK) - MARGIN;  // wraps below MARGIN
      // & rather than &&: no branch, so that the loop vectorises.
      const bool sure = (std::fabs(product) <= NEAR * std::fabs(d)) & (std::fabs(d) >= TINY) &
                        (std::fabs(d) <= LARGEST_SINGLE) & (inside <= EDGE_MASK - 2 * MARGIN);
      const uint32_t bin = sure ? key >> BIN_BITS : EXTENDED_BIN;
      return Type::value(bits) == 0 ? zero_bin : bin;
    } else if constexpr (Type::SIZE == 4) {
      return ordered(bits) >> BIN_BITS;
    } else {
      return bin_of(rounded_single(Type::value(bits)));
    }
  }
};

template <class Type>
ZORCVT_LOOP_BODY void bin_body(const unsigned char* __restrict values, int n,
                               uint32_t* __restrict bins, const Binning<Type>& b) {
  for (int k = 0; k < n; ++k) {
    const auto bits = Type::bits(values, k);
    // A mask rather than a choice: the compiler vectorises the loop only so.
    const uint32_t undefined = uint32_t{0} - static_cast<uint32_t>(!Type::defined(bits));
    bins[k] = (b.bin(bits) & ~undefined) | (UNDEFINED_BIN & undefined);
  }
}
template <class Type>
constexpr bool WINDOWED = Type::SCALED && Type::SIZE == 4;

// The places of the codes of a piece in the window that starts at code start; false when some
// code lies outside it.
template <class Type>
ZORCVT_LOOP_BODY bool window_body(const unsigned char* __restrict values, int n,
                                  uint32_t* __restrict bins, uint32_t start) {
  uint32_t outside = 0;
  for (int k = 0; k < n; ++k) {
    const uint32_t at = static_cast<uint32_t>(Type::bits(values, k)) - start;  // wraps
    bins[k] = WINDOW_AT + at;
    outside |= at >> WINDOW_BITS;
  }
  return outside == 0;
}

// A piece is folded and binned in one go, so that the binning reads it from L1 and the chunk is
// read from farther away only once.
template <class Type>
ZORCVT_LOOP_BODY void fold_bin_body(const unsigned char* values, int n, Extremes<Type>& into,
                                    uint32_t* bins, const Binning<Type>& b,
                                    [[maybe_unused]] uint32_t start) {
  fold_body<Type>(values, n, into);
  if constexpr (WINDOWED<Type>) {
    if (window_body<Type>(values, n, bins, start)) return;
  }
  bin_body<Type>(values, n, bins, b);
}
template <class Type>
ZORCVT_WIDE_COPY void fold_bin_wide(const unsigned char* values, int n, Extremes<Type>& into,
                                    uint32_t* bins, const Binning<Type>& b, uint32_t start) {
  fold_bin_body<Type>(values, n, into, bins, b, start);
}

// Folds the values of a chunk into its lanes and counts the defined ones into counts, which has
// places for UNDEFINED_BIN and EXTENDED_BIN: those two are counted too, and never read, so that
// the loop over the bins branches only for the rare value to be worked out in extended precision.
template <class Type>
void fold_and_count_pieces(const unsigned char* values, int64_t n, Extremes<Type>& into,
                           uint32_t* counts, const Binning<Type>& b, uint32_t start) {
  alignas(64) std::array<uint32_t, BIN_PIECE> bins;
  for (int64_t k = 0; k < n; k += BIN_PIECE, values += BIN_PIECE * Type::SIZE) {
    const int m = static_cast<int>(std::min<int64_t>(BIN_PIECE, n - k));
    if (loops::wide()) {
      fold_bin_wide<Type>(values, m, into, bins.data(), b, start);
    } else {
      fold_bin_body<Type>(values, m, into, bins.data(), b, start);
    }
    for (int j = 0; j < m; ++j) {
      const uint32_t bin = bins[static_cast<std::size_t>(j)];
      ++counts[bin];
      if (Type::SCALED && bin == EXTENDED_BIN)
        ++counts[bin_of(physical(Type::value(Type::bits(values, j))))];
    }
  }
}

// 8-bit data are counted by pairs of bytes, eight bytes at a time into the part's window (an
// increment for two values: about half the time of a count per byte), and the few bytes left at
// the end of a record into their bins. Each record is folded just before it is counted, while it
// is in L1.
void fold_and_count_bytes(const unsigned char* values, int64_t n, Extremes<pixel::U8>& into,
                          uint32_t* counts, const Binning<pixel::U8>& b) {
  uint32_t* pairs = counts + WINDOW_AT;
  constexpr int EIGHT = 8;
  for (int64_t at = 0; at < n; at += fmtio::RECORD_BYTES) {
    const int64_t end = std::min<int64_t>(n, at + fmtio::RECORD_BYTES);
    fold(values + at, end - at, into);
    int64_t k = at;
    for (; k + EIGHT <= end; k += EIGHT) {
      uint64_t eight;
      std::memcpy(&eight, values + k, sizeof eight);
      ++pairs[eight & 0xFFFFu];
      ++pairs[eight >> 16 & 0xFFFFu];
      ++pairs[eight >> 32 & 0xFFFFu];
      ++pairs[eight >> 48];
    }
    for (; k < end; ++k) ++counts[b.byte_bin[values[k]]];
  }
}

// Folds a chunk's values into its lanes and counts the defined ones into part p's counts.
template <class Type>
void fold_and_count(const unsigned char* values, int64_t n, Extremes<Type>& into, std::size_t p,
                    const Binning<Type>& b) {
  uint32_t* counts = histogram.part[p].data();
  if constexpr (Type::BITPIX == pixel::U8::BITPIX) {
    fold_and_count_bytes(values, n, into, counts, b);
  } else {
    if (WINDOWED<Type> && !histogram.windowed[p] && n > 0) {
      histogram.window[p] = static_cast<uint32_t>(Type::bits(values, 0)) - WINDOW / 2;
      histogram.windowed[p] = true;
    }
    fold_and_count_pieces(values, n, into, counts, b, histogram.window[p]);
  }
}

// The scan as a pass of chunks: each chunk folds into lanes of its own; the main thread merges
// them in file order. 16-bit data are copied into the output as they stand, so with a checksum
// asked for each chunk also sums its records, fill included: the scan's read gives the output's
// DATASUM, and the copy inside the system needs no look at the bytes.
//
// Integer data. The map from a code p to to_single(p * BSCALE + BZERO) is monotonic: the product
// is exact (or, for 64-bit codes, rounded, which keeps the order), and adding BZERO, rounding to
// 64 bits, clamping and rounding to 32 bits each keep the order (non-decreasing for BSCALE > 0,
// non-increasing for BSCALE < 0, constant for 0). So the extremes of the physical values are the
// physical values of the extreme defined codes, and the scan only has to find those two codes, in
// any order. A zero extreme cannot change sign this way: a physical value is zero only by exact
// cancellation (BSCALE and BZERO are multiples of the smallest subnormal, so nothing else rounds
// to zero), which gives +0 whatever the code; only code 0 with a BZERO of -0 can give -0, and no
// other code then gives zero.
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
  bool counting;                                        // into the histogram, for --clip
  Binning<Type> binning;
  int32_t unit;                                         // the input's, for the hint of a stop
  std::array<uint32_t, chunks::MAX_SLOTS> sums;         // of each slot's records (copied data)
  bool summed = false;                                  // the records are summed

  void work(chunks::Chunk& c) {
    Extremes<Type>& mine = lanes[static_cast<std::size_t>(c.slot)];
    mine.clear();
    if (c.got != c.records) return;
    if (counting) {
      const std::size_t p = histogram.take(c.values);
      fold_and_count(c.input, c.values, mine, p, binning);
      histogram.give(p);
    } else {
      fold(c.input, c.values, mine);
    }
    if (summed)
      sums[static_cast<std::size_t>(c.slot)] =
          checksum::sum(c.input, static_cast<std::size_t>(c.records) * fmtio::RECORD_BYTES);
  }

  void take(chunks::Chunks run) {
    for (chunks::Chunk* c : run) take_one(*c);
  }

  void take_one(const chunks::Chunk& c) {
    if (c.got < c.records) OERROR("MREAD: Cannot read FITS file", hints::short_image(unit));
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
void scan(int32_t unit, bool counting) {
  static Scan<Type> job;
  job.codes.clear();
  job.summed = HDRVAL.CHECKSUM && Type::BITPIX == pixel::I16::BITPIX;
  HDRVAL.DATASUM = 0;
  assert(HDRVAL.NPERREC == Type::PER_RECORD &&
         "the scan decodes the values, and its lanes line up, in its type's layout alone");
  job.counting = counting;
  job.unit = unit;
  if (counting) {
    job.binning.begin();
    const bool bytes = Type::BITPIX == pixel::U8::BITPIX;
    histogram.begin(bytes ? job.binning.byte_bin.data() : nullptr);
  }
  const chunks::Plan plan{unit, HDRVAL.NHDREC + 1, HDRVAL.LASTREC, 1, 0, HDRVAL.NPERREC,
                          HDRVAL.NLAST};
  fmtio::flush_console();
  fmtio::progress_begin("Scanning", plan.first, plan.last, fmtio::RECORD_BYTES);
  chunks::run(plan, job);
  fmtio::progress_end();
  job.finish();
  if (counting) histogram.finish();
}

// The range the command line asks for in place of the data's extremes, once they are shown.
void limit_to(const CodeRange& range) {
  float low = range.low;
  float high = range.high;
  if (range.kind == CodeRange::Kind::DATA) return;
  if (range.kind == CodeRange::Kind::CLIP && !histogram.clip_range(range.percent, low, high))
    return;  // no defined value: as without the option
  HDRVAL.DATAMIN = low;
  HDRVAL.DATAMAX = high;
  HDRVAL.LIMITED = true;
}

}  // namespace

void MSCAN(int32_t unit, const CodeRange& range) {
  HDRVAL.DATAMIN = 1.0E34f;
  HDRVAL.DATAMAX = -1.0E34f;
  HDRVAL.LIMITED = false;
  // 16-bit data are copied as they stand, whatever the range.
  const bool copied = HDRVAL.whole(SLOT::BITPIX) == pixel::I16::BITPIX;
  const bool counting = !copied && range.kind == CodeRange::Kind::CLIP;
  // The first-record checks admit no other BITPIX.
  static_cast<void>(pixel::with_type(HDRVAL.whole(SLOT::BITPIX), [unit, counting](auto type) {
    scan<decltype(type)>(unit, counting);
  }));
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars("Data max and min = "),
                                         fmtio::r32(HDRVAL.DATAMAX), fmtio::r32(HDRVAL.DATAMIN)});
  if (!copied) limit_to(range);
}
