// The data conversion, end to end for every BITPIX: single codes, every code of each record plan
// read back through the written cards, the blank code, the zero fill and the byte copy of 16-bit
// data; and the fatal stops, after which no output is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "data/MDATA.h"
#include "fmtio/records.h"
#include "fmtio/startup.h"
#include "fmtio/stop.h"
#include "header/HDRVAL.h"
#include "tests/fixture.h"

namespace {

constexpr int B = -32768;  // the blank code

uint64_t F(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t D(double v) { return std::bit_cast<uint64_t>(v); }
uint64_t I(int64_t v) { return static_cast<uint64_t>(v); }

struct Output {
  fx::Run run;
  std::string file;
  std::vector<int> codes;  // every 16-bit value after the header record, in order
};

Output convert(int bitpix, long long naxis1, long long naxis2,
               const std::vector<std::string>& cards, const std::string& data) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  fx::write_file(in, fx::image_header(bitpix, naxis1, naxis2, cards) + data);
  Output o{fx::run_zorcvt({in, out}, bitpix == 16 ? "y\n" : ""), fx::read_file(out), {}};
  for (std::size_t at = 2880; at + 1 < o.file.size(); at += 2) {
    const auto bits = static_cast<uint16_t>(static_cast<unsigned char>(o.file[at]) << 8 |
                                            static_cast<unsigned char>(o.file[at + 1]));
    o.codes.push_back(static_cast<int16_t>(bits));
  }
  return o;
}

// Expected codes stand in a table; the rest of the one output record holds zeros.
struct Case {
  const char* what;
  int bitpix;
  std::vector<std::string> cards;
  std::vector<uint64_t> values;
  std::vector<int> codes;
};

TEST(MDATA, CodesOfSingleValues) {
  const float NAN32 = std::numeric_limits<float>::quiet_NaN();
  // Unsigned 64-bit data from 1 to 2^64 - 1: BZERO 2^63 and a BSCALE of this step, a multiple of
  // 2^24, so that k steps above or below BZERO are whole numbers. One below such a value the
  // quotient is 2^-48 short of k, which only extended precision tells apart.
  const float step = static_cast<float>((0x1p64L - 1) / 65534);
  const auto at = [step](int k, int off) { return I(static_cast<int64_t>(k * step) + off); };
  // The data of the first cases span -32767..32767, so OUTSCALE is 1 and OUTZERO 0 and the code is
  // the value itself, rounded or truncated.
  const Case cases[] = {
      {"-32: halves away from zero, and every IEEE pattern", -32, {},
       {F(-32767), F(32767), F(2.5f), F(-2.5f), F(0.49999997f), F(-0.49999997f), F(1.5f), F(0.0f),
        F(-0.0f), 0x00000001, 0x807FFFFF, 0x7FC00000, 0xFFFFFFFF, 0x7F800000, 0xFF800000,
        0x7F800001, 0xFFC00000},
       {-32767, 32767, 3, -3, 0, 0, 2, 0, 0, 0, 0, B, B, B, B, B, B}},
      {"-64: 0.49999999999999994 rounds to 0, and every IEEE pattern", -64, {},
       {D(-32767), D(32767), D(0.49999999999999994), D(-0.49999999999999994), D(32766.5),
        D(-32766.5), D(2.5), D(-2.5), D(-0.0), 0x0000000000000001, 0x000FFFFFFFFFFFFF,
        0xFFFFFFFFFFFFFFFF, 0x7FF8000000000000, 0x7FF0000000000000, 0xFFF0000000000000},
       {-32767, 32767, 0, 0, 32767, -32767, 3, -3, 0, 0, 0, B, B, B, B}},
      {"32: truncation toward zero of the physical value; -2147483648 is blank", 32,
       {fx::value_card("BSCALE", "0.1")},
       {I(327670), I(-327670), I(29), I(-29), I(0), I(INT32_MIN)},
       {32767, -32767, 2, -2, 0, B}},
      {"32: -2147483647 is a value", 32, {fx::value_card("BSCALE", "1.0")},
       {I(INT32_MIN), I(-2147483647), I(2147483647)},
       {B, -32767, 32767}},
      {"32: quotients beyond the codes are clamped, never wrapped", 32,
       {fx::value_card("BSCALE", "1.0")},
       {I(999999969), I(1000000159), I(1000000064)},  // the scan rounds the ends to 32 bits
       {-32767, 32767, 0}},
      {"64: truncation toward zero of the physical value; -2^63 is blank", 64,
       {fx::value_card("BSCALE", "0.1")},
       {I(327670), I(-327670), I(29), I(-29), I(0), I(INT64_MIN)},
       {32767, -32767, 2, -2, 0, B}},
      {"64: -2^63 + 1 is a value", 64, {fx::value_card("BSCALE", "1.0")},
       {I(INT64_MIN), I(INT64_MIN + 1), I(INT64_MAX)},
       {B, -32767, 32767}},
      {"64: unsigned, BZERO 2^63, worked out in extended precision", 64,
       {fx::value_card("BSCALE", "1.0"), fx::value_card("BZERO", "9223372036854775808")},
       {I(INT64_MIN + 1), I(INT64_MAX), at(1000, 0), at(1000, -1), at(-1000, 0), at(-1000, 1),
        at(1, -1), I(0), I(INT64_MIN)},
       {-32767, 32767, 1000, 999, -1000, -999, 0, 0, B}},
      {"8: a constant image is code 0", 8,
       {fx::value_card("BSCALE", "1.0"), fx::value_card("BZERO", "5.0")},
       {7, 7, 7},
       {0, 0, 0}},
      {"-32: a constant image is code 0 where defined", -32, {},
       {F(5.0f), F(NAN32), F(5.0f)},
       {0, B, 0}},
      {"-32: no defined pixel", -32, {},
       {F(NAN32), 0xFFFFFFFF, F(-std::numeric_limits<float>::infinity())},
       {B, B, B}},
      {"32: no defined pixel", 32, {fx::value_card("BSCALE", "1.0")},
       {I(INT32_MIN), I(INT32_MIN)},
       {B, B}},
      {"64: no defined pixel", 64, {fx::value_card("BSCALE", "1.0")},
       {I(INT64_MIN), I(INT64_MIN)},
       {B, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<long long>(c.values.size());
    const Output o = convert(c.bitpix, n, 1, c.cards, fx::pixel_bits(c.bitpix, c.values));
    ASSERT_EQ(o.run.status, fmtio::EXIT_DONE) << o.run.err;
    ASSERT_EQ(o.codes.size(), 1440u);
    for (std::size_t i = 0; i < o.codes.size(); ++i) {
      EXPECT_EQ(o.codes[i], i < c.codes.size() ? c.codes[i] : 0) << "value " << i + 1;
    }
  }
}

// The value of a card of the written header, columns 11-30. BSCALE and BZERO carry all ten
// digits of the 32-bit values the conversion used, so they read back exactly as 32-bit reals.
double card_value(const std::string& file, std::string_view keyword) {
  for (std::size_t at = 0; at + 80 <= 2880 && at + 80 <= file.size(); at += 80) {
    std::string key(keyword);
    key.resize(8, ' ');
    if (file.compare(at, 10, key + "= ") == 0) {
      return std::strtod(file.substr(at + 10, 20).c_str(), nullptr);
    }
  }
  ADD_FAILURE() << "no " << keyword << " card";
  return 0;
}

struct Plan {
  const char* what;
  int bitpix;
  long long pixels;
};

// Every code read back through the written BSCALE, BZERO and BLANK: an undefined value is the
// blank code; a value whose quotient (x - BZERO) / BSCALE lies beyond ±32767 is clamped to it;
// any other decodes to within half a BSCALE of x for IEEE data, which are rounded, and to within
// one BSCALE on the side of BZERO for integer data, which are truncated toward zero. The first two
// values are the ends of the data; every 97th is undefined where BITPIX has undefined values.
// Integer data get BSCALE 0.5 and BZERO -3.
TEST(MDATA, EveryValueOfEveryRecordPlanReadsBackThroughTheWrittenCards) {
  const Plan plans[] = {
      {"8: last record of 2880 values fills two output records", 8, 2880},
      {"8: last record of more than 1440 values", 8, 2880 + 2000},
      {"8: last record of fewer than 1440 values", 8, 2880 + 1000},
      {"32: two input records of 720 and 280 values in one output record", 32, 1000},
      {"32: an image that fills its last record exactly", 32, 2880},
      {"32: an odd number of input records", 32, 720 * 3},
      {"-32", -32, 1440 * 2 + 77},
      {"-64: groups of four input records", -64, 360 * 9 + 17},
      {"64: groups of four input records", 64, 360 * 5 + 3},
  };
  const double UNDEFINED = std::numeric_limits<double>::quiet_NaN();
  for (const Plan& p : plans) {
    SCOPED_TRACE(p.what);
    fx::Sequence random{12345};
    std::vector<uint64_t> words;
    std::vector<double> values;  // physical values; NaN for undefined ones
    const double low = p.bitpix == 8 ? 0 : -70000.25, high = p.bitpix == 8 ? 255 : 123456.75;
    for (long long n = 0; n < p.pixels; ++n) {
      double v = n == 0 ? low : n == 1 ? high : low + (high - low) * random.unit();
      if (p.bitpix > 0) v = std::floor(v);
      const bool undefined = n % 97 == 50 && p.bitpix != 8;
      switch (p.bitpix) {
        case 8: words.push_back(I(static_cast<int64_t>(v))); break;
        case 32: words.push_back(undefined ? I(INT32_MIN) : I(static_cast<int64_t>(v))); break;
        case 64: words.push_back(undefined ? I(INT64_MIN) : I(static_cast<int64_t>(v))); break;
        case -32: words.push_back(undefined ? 0x7FC00000u : F(static_cast<float>(v))); break;
        default: words.push_back(undefined ? 0xFFFFFFFFFFFFFFFFu : D(v));
      }
      if (p.bitpix > 0) v = v * 0.5 - 3;
      if (p.bitpix == -32) v = static_cast<float>(v);
      values.push_back(undefined ? UNDEFINED : v);
    }
    std::vector<std::string> cards;
    if (p.bitpix > 0) cards = {fx::value_card("BSCALE", "0.5"), fx::value_card("BZERO", "-3.0")};
    const Output o = convert(p.bitpix, p.pixels, 1, cards, fx::pixel_bits(p.bitpix, words));
    ASSERT_EQ(o.run.status, fmtio::EXIT_DONE) << o.run.err;
    ASSERT_EQ(o.codes.size(), static_cast<std::size_t>((p.pixels + 1439) / 1440 * 1440));
    const long double scale = static_cast<float>(card_value(o.file, "BSCALE"));
    const long double zero = static_cast<float>(card_value(o.file, "BZERO"));
    const auto blank = static_cast<int>(card_value(o.file, "BLANK"));
    ASSERT_GT(scale, 0);
    const long double slack = scale * 1e-9L;  // the quotient's rounding in double
    int wrong = 0;
    for (std::size_t i = 0; i < o.codes.size() && wrong < 5; ++i) {
      const int code = o.codes[i];
      bool right = false;
      if (i >= values.size()) {
        right = code == 0;  // the rest of the last record
      } else if (std::isnan(values[i])) {
        right = code == blank;
      } else {
        const long double x = values[i], q = (x - zero) / scale, decoded = code * scale + zero;
        if (q > 32767 || q < -32767) {
          right = code == (q > 0 ? 32767 : -32767);
        } else if (p.bitpix < 0) {
          right = std::fabs(decoded - x) <= scale / 2 + slack;
        } else {  // between BZERO and x, less than one BSCALE from x
          const long double toward_zero = x >= zero ? x - decoded : decoded - x;
          right = toward_zero >= -slack && toward_zero < scale + slack;
        }
      }
      if (!right) ++wrong;
      EXPECT_TRUE(right) << "value " << i + 1 << " = " << (i < values.size() ? values[i] : 0)
                         << ": code " << code << ", BSCALE " << static_cast<double>(scale)
                         << ", BZERO " << static_cast<double>(zero);
    }
  }
}

// 16-bit data are copied byte for byte, fill bytes included, with and without the copy ahead (one
// thread has none). Within one file system the system copies; from another one (a tmpfs) it
// refuses (EXDEV) and the records go by read and write, over more records than one piece of the
// system's copy.
struct SixteenBitCopy {
  const char* name;
  const char* input_dir;  // nullptr: beside the output
  int values;
};
void PrintTo(const SixteenBitCopy& c, std::ostream* os) { *os << c.name; }
class SixteenBitData : public testing::TestWithParam<SixteenBitCopy> {};

// A file removed at the end of the scope, however the scope ends.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

TEST_P(SixteenBitData, AreCopiedByteForByte) {
  const SixteenBitCopy& c = GetParam();
  std::string values;
  for (int n = 0; n < c.values; ++n) fx::put_be16(values, static_cast<int16_t>(n * 37 - 30000));
  const std::string data = fx::pad_records(values, '\xAB');
  fx::TempDir dir;
  RemovedAtEnd in{dir.file("in.fits")};
  if (c.input_dir != nullptr) {
    struct stat there {}, here {};
    if (stat(c.input_dir, &there) != 0 || stat(dir.path.c_str(), &here) != 0) {
      GTEST_SKIP() << c.input_dir << " cannot be examined: " << std::strerror(errno);
    }
    if (there.st_dev == here.st_dev) {
      GTEST_SKIP() << c.input_dir << " and " << dir.path.string()
                   << " are one file system: nothing would fall back to read and write";
    }
    const std::string there_in =
        std::string(c.input_dir) + "/zorcvt_test_" + std::to_string(getpid()) + ".fits";
    const int fd = open(there_in.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) GTEST_SKIP() << there_in << " cannot be written: " << std::strerror(errno);
    close(fd);
    in.path = there_in;  // made here, so removed at the end
  }
  fx::write_file(in.path, fx::image_header(16, c.values, 1, {fx::value_card("BSCALE", "1.0")}) +
                              data);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    const fx::ScopedThreads set(threads);
    const std::string out = dir.file(std::string("out") + threads + ".fits");
    const fx::Run run = fx::run_zorcvt({in.path, out}, "y\n");
    ASSERT_EQ(run.status, fmtio::EXIT_DONE) << run.err;
    EXPECT_TRUE(fx::read_file(out).substr(2880) == data);
    // The room reserved for the output is its size: no block is left allocated past its end.
    struct stat written {};
    ASSERT_EQ(stat(out.c_str(), &written), 0);
    const int64_t block = written.st_blksize;
    EXPECT_LE(int64_t{written.st_blocks} * 512, (written.st_size + block - 1) / block * block);
  }
}

// 2000 records, the last in part: more than one 4 MiB piece of the system's copy.
constexpr int MANY = 1440 * 2000 - 7;
INSTANTIATE_TEST_SUITE_P(MDATA, SixteenBitData,
                         testing::Values(SixteenBitCopy{"TwoRecords", nullptr, 1440 + 100},
                                         SixteenBitCopy{"ManyRecords", nullptr, MANY},
                                         SixteenBitCopy{"FromAnotherFileSystem", "/dev/shm", MANY}),
                         [](const testing::TestParamInfo<SixteenBitCopy>& row) {
                           return std::string(row.param.name);
                         });

TEST(MDATA, AFailedWriteEndsTheRunBeforeDone) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  std::string data;
  for (int n = 0; n < 1440 * 5; ++n) fx::put_f32(data, static_cast<float>(n));
  fx::write_file(in, fx::image_header(-32, 1440, 5) + fx::pad_records(data));
  const fx::Run run = fx::run_zorcvt({in, out}, "", 2880 * 3);
  EXPECT_EQ(run.status, fmtio::EXIT_FATAL);
  EXPECT_NE(run.err.find("MDATA: Cannot write to FITS file"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Done"), std::string::npos);
  EXPECT_NE(run.out.find("Header = "), std::string::npos);  // the header record was written
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A read failure cannot be made end to end (the scan reads every record first), so MDATA runs in
// this process on a store filled by hand and an input that holds 251 of its 400 data records. Of
// a read failure and a write failure (a file size limit), the one of the earlier output record is
// reported, at every thread count. The failed run removes its output; a second link to the file
// shows the header and the records written before the failure.
struct Cut {
  int bitpix;
  int32_t per_record, step;
  int readable;  // output data records fed by the 251 records the input holds
};

// MDATA of units 22 and 21 under a file size limit (none for 0).
void convert_within(rlim_t limit) {
  fmtio::install_signal_handlers();  // a write past the limit fails, no SIGXFSZ
  const rlimit size{limit, limit};
  if (limit > 0) setrlimit(RLIMIT_FSIZE, &size);
  MDATA(22, 21);
}

TEST(MDATA, TheFailureOfTheEarlierOutputRecordIsReported) {
  const Cut cuts[] = {{16, 1440, 1, 251}, {8, 2880, 1, 502}, {-32, 720, 2, 125}, {-64, 360, 4, 62}};
  constexpr int HELD = 251, LIMIT = 50;  // data records in the input; output data records allowed
  for (const Cut& c : cuts) {
    for (const char* threads : {"1", "4"}) {
      for (const bool limited : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.bitpix << ", threads " << threads
                                        << (limited ? ", size limit" : ""));
        const fx::ScopedThreads set(threads);
        fx::TempDir dir;
        const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
        const std::string kept = dir.file("kept.fits");
        fx::write_file(in, std::string(2880, 'H') + std::string(HELD * 2880, '\x01'));
        HDRVAL = HeaderValues{};
        HDRVAL.set_real(SLOT::BITPIX, c.bitpix);
        HDRVAL.NPERREC = c.per_record;
        HDRVAL.RECSTEP = c.step;
        HDRVAL.NHDREC = 1;
        HDRVAL.LASTREC = 401;
        HDRVAL.NLAST = c.per_record;
        HDRVAL.BSCALE = 1;
        HDRVAL.OUTSCALE = 1;
        ASSERT_EQ(fmtio::open_old(21, in), 0);
        ASSERT_EQ(fmtio::open_new(22, out), 0);
        ASSERT_EQ(fmtio::name_file(22), 0);
        ASSERT_EQ(link(out.c_str(), kept.c_str()), 0);
        fmtio::Record header;
        header.fill('O');
        ASSERT_EQ(fmtio::write_record(22, 1, header), 0);
        ASSERT_EQ(fmtio::flush_unit(22), 0);
        EXPECT_EXIT(convert_within(limited ? 2880 * (1 + LIMIT) : 0),
                    ::testing::ExitedWithCode(fmtio::EXIT_FATAL),
                    limited ? "MDATA: Cannot write to FITS file" : "MDATA: Cannot read FITS file");
        EXPECT_FALSE(std::filesystem::exists(out));
        fmtio::close_unit(21);
        fmtio::close_unit(22);
        const std::string written = fx::read_file(kept);
        EXPECT_EQ(written.size(), 2880u * (1 + (limited ? LIMIT : c.readable)));
        EXPECT_EQ(written.substr(0, 2880), std::string(2880, 'O'));
      }
    }
  }
}

}  // namespace
