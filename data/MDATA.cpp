#include "data/MDATA.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "data/CHECKSUM.h"
#include "data/CHUNKS.h"
#include "data/LOOPS.h"
#include "data/PIXEL.h"
#include "driver/OERROR.h"
#include "fmtio/console.h"
#include "fmtio/copy_ahead.h"
#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"
#include "header/HDRVAL.h"

namespace {

using pixel::CODES;
constexpr double HIGHEST = pixel::HIGHEST_CODE;
constexpr auto BLANK_BITS = static_cast<uint16_t>(pixel::BLANK_CODE);  // the blank code as 16 bits
// Added to a quotient of the same sign and truncated, it rounds halves away from zero; 0.5 itself
// would carry 0.49999999999999994 up to 1.
constexpr double BELOW_HALF = 0.49999999999999994;
// Values whose codes are worked out in one go: their quotients stay in the first-level cache.
constexpr int PIECE = 720;
// Records of a 16-bit copy between two moves of the progress line, 90 MiB. The copy itself looks
// at the signals more often than that.
constexpr int64_t COPY_RECORDS = 32768;

// The first data record of the input (that of the output is first_output_data).
int64_t first_data_record() { return HDRVAL.NHDREC + 1; }

// The bytes of the output once its data are written: its header and data records. The data's
// values fill records of CODES codes, the last one padded.
int64_t output_bytes() {
  const int64_t values = (HDRVAL.LASTREC - first_data_record()) * HDRVAL.NPERREC + HDRVAL.NLAST;
  const int64_t records = first_output_data() - 1 + (values + CODES - 1) / CODES;
  return records * fmtio::RECORD_BYTES;
}

// The mapping of a value onto its code. With a constant image (OUTSCALE 0) every defined pixel
// becomes code 0, and the divisor is 1 so that nothing is ever divided by zero. Within a range
// that the command line gave (limited), a value below DATAMIN gets the lowest code and one above
// DATAMAX the highest, by comparison: through the 32-bit OUTSCALE and OUTZERO a value just beyond
// the range can get a code inside it.
struct Scaling {
  double bscale, bzero;  // physical value of integer data: v * bscale + bzero
  double zero, scale;    // code: (value - zero) / scale
  bool constant;
  bool limited;
  double low, high;      // DATAMIN and DATAMAX
};
Scaling scaling() {
  const bool constant = HDRVAL.OUTSCALE == 0.0f;
  return {HDRVAL.BSCALE, HDRVAL.BZERO,   HDRVAL.OUTZERO, constant ? 1.0 : HDRVAL.OUTSCALE,
          constant,      HDRVAL.LIMITED, HDRVAL.DATAMIN, HDRVAL.DATAMAX};
}

// The input values, the codes of a piece as doubles, and the output codes never overlap.
using Bytes = const unsigned char* __restrict;
using Codes = unsigned char* __restrict;
using Quotients = double* __restrict;

// The quotient in the precision of the value (PIXEL.h: Working).
inline auto quotient(auto x, const Scaling& s) {
  const auto q = (x - s.zero) / s.scale;
  return s.constant ? 0.0 : q;
}
inline double rounded(double q) { return q + std::copysign(BELOW_HALF, q); }

// The code of a quotient, in its precision: clamped to -32767..32767, which also truncates it once
// it is converted to an integer; a NaN quotient gives the blank code.
inline auto code_of(auto q) {
  auto r = q > -HIGHEST ? q : -HIGHEST;
  r = r < HIGHEST ? r : HIGHEST;
  return q == q ? r : pixel::BLANK_CODE;
}
// The code of value x, of the code r of its quotient, within the range of a limited scaling.
inline auto limited_code(auto x, auto r, const Scaling& s) {
  r = x < s.low ? -HIGHEST : r;
  return x > s.high ? HIGHEST : r;
}

// The code k of a record, in FITS order, from its value in -32768..32767, so the conversion is
// always defined; undefined pixels get the blank code.
inline void store(unsigned char* out, int k, double code, bool defined) {
  const auto bits = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int32_t>(code)));
  pixel::I16::put(out, k, defined ? bits : BLANK_BITS);
}

// 8-bit data have 256 values: their codes are made once, with the same arithmetic, and looked up.
using CodeTable = std::array<uint16_t, 256>;
CodeTable byte_codes(const Scaling& s) {
  CodeTable table;
  for (int p = 0; p < 256; ++p) {
    unsigned char code[2];
    const double x = p * s.bscale + s.bzero;
    const double r = code_of(quotient(x, s));
    store(code, 0, s.limited ? limited_code(x, r, s) : r, true);
    std::memcpy(&table[static_cast<std::size_t>(p)], code, 2);
  }
  return table;
}
void convert_u8(Bytes in, Codes out, int n, const CodeTable& table) {
  for (int k = 0; k < n; ++k) std::memcpy(out + 2 * k, &table[in[k]], 2);
}

// The other types take two passes over each piece of values, which the compiler vectorises well
// where a single pass would not: first the code of every value as a double, then the 16-bit codes,
// with the blank code for the undefined values. Integer data give the quotient of the physical
// value truncated toward zero; IEEE data the quotient of the value rounded half away from zero.
// A limited scaling has loops of its own, so that the others do no more work than they did.
template <class Type, bool LIMITED>
ZORCVT_LOOP_BODY void convert_body(Bytes in, Codes out, int n, Scaling s, Quotients r) {
  for (int k = 0; k < n; ++k) {
    const auto v = Type::value(Type::bits(in, k));
    typename Type::Working x, code;
    if constexpr (Type::SCALED) {
      x = static_cast<typename Type::Working>(v) * s.bscale + s.bzero;
      code = code_of(quotient(x, s));
    } else {
      x = v;
      code = code_of(rounded(quotient(v, s)));
    }
    // A code worked out in extended precision is truncated there: narrowed to a double first, a
    // quotient just below a whole number could round up to it.
    if constexpr (sizeof(code) > sizeof(double)) code = std::trunc(code);
    r[k] = LIMITED ? limited_code(x, code, s) : code;
  }
  for (int k = 0; k < n; ++k) store(out, k, r[k], Type::defined(Type::bits(in, k)));
}
template <class Type, bool LIMITED>
ZORCVT_WIDE_COPY void convert_wide(Bytes in, Codes out, int n, Scaling s, Quotients r) {
  convert_body<Type, LIMITED>(in, out, n, s, r);
}
template <class Type, bool LIMITED>
void convert_loops(Bytes in, Codes out, int n, Scaling s, Quotients r) {
  if (loops::wide()) {
    convert_wide<Type, LIMITED>(in, out, n, s, r);
  } else {
    convert_body<Type, LIMITED>(in, out, n, s, r);
  }
}
template <class Type>
void convert_piece(Bytes in, Codes out, int n, Scaling s, Quotients r) {
  if (s.limited) {
    convert_loops<Type, true>(in, out, n, s, r);
  } else {
    convert_loops<Type, false>(in, out, n, s, r);
  }
}

// Writes the output records of a run of chunks, from output record n on, in one go: those of
// each chunk (records(chunk) gives them as a span) up to and including the first chunk not read
// whole, whose read failure is then reported.
template <class Records>
void write_output(int32_t unit, int64_t n, chunks::Chunks run, Records records) {
  std::array<fmtio::RecordSpan, chunks::MAX_SLOTS> spans;
  std::size_t count = 0;
  bool read_whole = true;
  for (const chunks::Chunk* c : run) {
    spans[count++] = records(*c);
    read_whole = c->got == c->records;
    if (!read_whole) break;
  }
  if (fmtio::write_records(unit, n, std::span(spans.data(), count)) != 0)
    OERROR("MDATA: Cannot write to FITS file");
  if (!read_whole) OERROR("MDATA: Cannot read FITS file");
}

// The conversion as a pass of chunks: each chunk's values become its output records, value n of
// the data code n of the output data; the positions after the last value hold zeros. The main
// thread writes the records in file order: of the output records a chunk feeds, those whose input
// records were all read, then the read failure of the next. With a checksum asked for, each chunk
// sums its output records while they are in the cache, and the writer adds up what it writes.
template <class Type>
struct Conversion {
  int32_t out_unit;
  int64_t first;  // the first data record
  Scaling s;
  CodeTable table;
  bool summed = false;                             // the output records are summed
  std::array<uint32_t, chunks::MAX_SLOTS> sums{};  // of each slot's output records
  uint32_t datasum = 0;                            // of the records written

  // The output records a chunk feeds: those of its groups read whole.
  static int64_t output_records(const chunks::Chunk& c) { return (values(c) + CODES - 1) / CODES; }
  static int64_t values(const chunks::Chunk& c) {
    if (c.got == c.records) return c.values;
    return c.got / Type::STEP * Type::STEP * Type::PER_RECORD;
  }

  void work(chunks::Chunk& c) {
    const int64_t n = values(c);
    if constexpr (Type::BITPIX == pixel::U8::BITPIX) {
      convert_u8(c.input, c.output, static_cast<int>(n), table);
    } else {
      alignas(64) std::array<double, PIECE> quotients;
      for (int64_t k = 0; k < n; k += PIECE) {
        convert_piece<Type>(c.input + k * Type::SIZE, c.output + 2 * k,
                            static_cast<int>(std::min<int64_t>(PIECE, n - k)), s, quotients.data());
      }
    }
    const auto codes = static_cast<std::size_t>(output_records(c) * CODES);
    std::memset(c.output + 2 * n, 0, 2 * (codes - static_cast<std::size_t>(n)));
    if (summed) sums[static_cast<std::size_t>(c.slot)] = checksum::sum(c.output, 2 * codes);
  }

  void take(chunks::Chunks run) {
    if (summed)
      for (const chunks::Chunk* c : run)
        datasum = checksum::add(datasum, sums[static_cast<std::size_t>(c->slot)]);
    const int64_t orec = first_output_data() + (run[0]->first - first) / Type::STEP * Type::OUTPUTS;
    write_output(out_unit, orec, run, [](const chunks::Chunk& c) {
      return fmtio::RecordSpan{c.output, output_records(c)};
    });
  }
};

// The pass over the data from record first on, in the run's record layout, which MREAD set from
// the pixel type that BITPIX names.
chunks::Plan plan_of(int32_t in_unit, int64_t first, auto type) {
  using Type = decltype(type);
  assert(HDRVAL.RECSTEP == Type::STEP && HDRVAL.NPERREC == Type::PER_RECORD &&
         "a conversion places the values and output records of a chunk by its type's layout");
  return {in_unit,       first,          HDRVAL.LASTREC, HDRVAL.RECSTEP,
          Type::OUTPUTS, HDRVAL.NPERREC, HDRVAL.NLAST};
}

template <class Type>
void convert(int32_t out_unit, int32_t in_unit) {
  const Scaling s = scaling();
  Conversion<Type> job{out_unit, first_data_record(), s, CodeTable{}, HDRVAL.CHECKSUM};
  if constexpr (Type::BITPIX == pixel::U8::BITPIX) job.table = byte_codes(s);
  chunks::run(plan_of(in_unit, job.first, Type{}), job);
  if (job.summed) HDRVAL.DATASUM = job.datasum;
}

// 16-bit data by read and write: the output records are the input records as they stand.
struct ByteCopy {
  int32_t out_unit;
  int64_t first;  // the first data record
  void work(chunks::Chunk& c) {
    std::memcpy(c.output, c.input, static_cast<std::size_t>(c.got) * fmtio::RECORD_BYTES);
  }
  void take(chunks::Chunks run) {
    write_output(out_unit, first_output_data() + run[0]->first - first, run,
                 [](const chunks::Chunk& c) {
                   return fmtio::RecordSpan{c.output, c.got};
                 });
  }
};

// Waits for the copy ahead (begin_copy_ahead) to end, showing its progress and seeing signals
// meanwhile, and gives the records it copied, from the first data record on.
int64_t copied_ahead(int64_t first) {
  int64_t copied = 0;
  while (!fmtio::wait_copy(fmtio::INTERRUPT_LATENCY, copied)) {
    fmtio::check_interrupt();
    fmtio::progress_advance(first + copied - 1);
  }
  return copied;
}

// 16-bit data are copied byte for byte, fill bytes included, inside the system in bounded pieces;
// where the system refuses, the rest goes by read and write. The copy goes on from where the copy
// ahead stopped: a failure that stopped it is met again here and reported.
void copy(int32_t out_unit, int32_t in_unit) {
  const int64_t first = first_data_record();
  for (int64_t n = first + copied_ahead(first); n <= HDRVAL.LASTREC;) {
    const int64_t count = std::min(COPY_RECORDS, HDRVAL.LASTREC - n + 1);
    int64_t copied = 0;
    const int status =
        fmtio::copy_records(out_unit, first_output_data() + n - first, in_unit, n, count, copied);
    n += copied;
    fmtio::progress_advance(n - 1);
    if (status == fmtio::STATUS_OK) continue;
    if (status == fmtio::STATUS_WRITE_FAILED) OERROR("MDATA: Cannot write to FITS file");
    if (status != fmtio::STATUS_COPY_REFUSED) OERROR("MDATA: Cannot read FITS file");
    ByteCopy job{out_unit, first};
    chunks::run(plan_of(in_unit, n, pixel::I16{}), job);
    return;
  }
}

// After the last data record: the input must still be the file the scan read (same size and
// modification time), and every output record must be on its file, before the output takes its
// name.
void finish(int32_t out_unit, int32_t in_unit) {
  if (!fmtio::unchanged_since_open(in_unit)) OERROR("MDATA: Cannot read FITS file");
  if (fmtio::flush_unit(out_unit) != 0) OERROR("MDATA: Cannot write to FITS file");
}

}  // namespace

void begin_copy_ahead(std::string_view output, int32_t out_unit, int32_t in_unit) {
  const int64_t first = first_data_record();
  if (HDRVAL.whole(SLOT::BITPIX) != pixel::I16::BITPIX || HDRVAL.LASTREC < first ||
      chunks::thread_count() < 2 || fmtio::file_exists(output))
    return;
  if (fmtio::open_unnamed(out_unit, output) != fmtio::STATUS_OK) return;
  fmtio::reserve(out_unit, output_bytes());
  // The header's records are written first, as zeros, so that the header never needs room that
  // the data took and a full device fails where it fails without the copy ahead. (Where a block of
  // the file system holds 4 KiB or more, the data's first block holds a one-record header anyway.)
  const fmtio::Record zeros{};
  bool written = true;
  for (int64_t n = OUTPUT_HEADER_RECORD; n < first_output_data(); ++n)
    written = written && fmtio::write_record(out_unit, n, zeros) == fmtio::STATUS_OK;
  if (!written || fmtio::flush_unit(out_unit) != fmtio::STATUS_OK ||
      fmtio::start_copy(out_unit, first_output_data(), in_unit, first,
                        HDRVAL.LASTREC - first + 1) != fmtio::STATUS_OK) {
    // Nobody saw the file under its name: it goes, and MWRITE creates the output as usual.
    static_cast<void>(fmtio::close_file(out_unit));
  }
}

void MDATA(int32_t out_unit, int32_t in_unit) {
  fmtio::flush_console();
  fmtio::progress_begin("Converting", first_data_record(), HDRVAL.LASTREC, fmtio::RECORD_BYTES);
  fmtio::reserve(out_unit, output_bytes());
  // The first-record checks admit no other BITPIX.
  static_cast<void>(pixel::with_type(HDRVAL.whole(SLOT::BITPIX), [&](auto type) {
    if constexpr (decltype(type)::BITPIX == pixel::I16::BITPIX) {
      copy(out_unit, in_unit);
    } else {
      convert<decltype(type)>(out_unit, in_unit);
    }
  }));
  finish(out_unit, in_unit);
  fmtio::progress_end();
}
