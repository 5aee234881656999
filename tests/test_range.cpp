// The range of the codes that --range and --clip give: the forms of their values, the percentiles
// of the scan's histogram, the end codes of the conversion, the same output at every thread count,
// and the usage errors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data/IEEE.h"
#include "fmtio/option_values.h"
#include "fmtio/stop.h"
#include "header/HDRVAL.h"
#include "header/MREAD.h"
#include "tests/fixture.h"

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr int B = -32768;  // the blank code

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float single(uint32_t b) { return std::bit_cast<float>(b); }

// A bin holds the 65,536 singles that share the upper 16 bits of their pattern. The patterns of
// positive values count up with the value and those of negative ones down, so the smallest value
// of a positive value's bin has the low 16 bits clear, of a negative one's set.
float bin_low(float v) {
  return single(std::signbit(v) ? bits(v) | 0xFFFFu : bits(v) & 0xFFFF0000u);
}
float bin_high(float v) {
  return single(std::signbit(v) ? bits(v) & 0xFFFF0000u : bits(v) | 0xFFFFu);
}

// The scan of an input in this process, with a range; HDRVAL as it leaves it.
HeaderValues scan_with(const std::string& input, const CodeRange& range) {
  ReadOptions options;
  options.range = range;
  return fx::read_here(input, options);
}

CodeRange clip(std::string_view percent) {
  return {CodeRange::Kind::CLIP, 0.0f, 0.0f, percent};
}

// Values 1000.3 + 7.1 i, i = 0 .. 99, in a shuffled order: none on a bin's edge.
std::vector<double> spread(double sign) {
  std::vector<double> v;
  for (int i = 0; i < 100; ++i) v.push_back(sign * (1000.3 + 7.1 * ((i * 37) % 100)));
  return v;
}
double spread_at(int i) { return 1000.3 + 7.1 * i; }

std::vector<double> repeated(std::vector<double> values, double v, int times) {
  values.insert(values.end(), static_cast<std::size_t>(times), v);
  return values;
}

}  // namespace

// Reals: the one form, correctly rounded to 32 bits; beyond the largest finite single, refused,
// below the smallest subnormal, zero.
TEST(RangeOptions, RealsOfTheOneForm) {
  struct Good {
    const char* text;
    uint32_t bits;
  } good[] = {
      {"1", bits(1.0f)},           {"+1.5", bits(1.5f)},       {"-.5", bits(-0.5f)},
      {"5.", bits(5.0f)},          {"0.1", bits(0.1f)},        {"1e3", bits(1000.0f)},
      {"1E+3", bits(1000.0f)},     {"25e-1", bits(2.5f)},      {"-0", 0x80000000u},
      {"3.4028235e38", 0x7F7FFFFFu},                           {"1e-45", 0x00000001u},
      {"1e-60", 0x00000000u},      {"-1e-60", 0x80000000u},    {"1e-99999999999999", 0},
      {"16777217", bits(16777216.0f)},  // a tie, to even
      {"16777219", bits(16777220.0f)},
  };
  for (const Good& g : good) {
    float v = 7.0f;
    EXPECT_TRUE(fmtio::parse_real32(g.text, v)) << g.text;
    EXPECT_EQ(bits(v), g.bits) << g.text;
  }
  for (const char* bad : {"", "+", "-", ".", "-.", "e5", "1e", "1e+", "1.2.3", " 1", "1 ",
                          "0x10", "inf", "-inf", "nan", "1,5", "1e5x", "3.4028236e38", "1e39",
                          "-1e99999999999999", "++1", "1e--5", "1d5"}) {
    float v = 0.0f;
    EXPECT_FALSE(fmtio::parse_real32(bad, v)) << bad;
  }
}

// P above 0 and below 50 exactly as written, and k = ceil(P x N / 100) from its digits.
TEST(RangeOptions, PercentagesAndTheirRanks) {
  for (const char* ok : {"0.1", "1e-30", "49.99999999999999999999", "4.9e1", "000.5", "25",
                         "+10", "0.0000000000000000000000000000000000000000001"})
    EXPECT_TRUE(fmtio::parse_clip_percent(ok)) << ok;
  for (const char* bad : {"0", "-0", "0.0e5", "50", "50.0000", "5e1", "-1", "100", "1e2", "x",
                          "", "10%", "inf", "nan", "1,5"})
    EXPECT_FALSE(fmtio::parse_clip_percent(bad)) << bad;

  constexpr int64_t BIG = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* percent;
    int64_t n, k;
  } cases[] = {
      {"0.1", 1000, 1},   {"0.1", 1001, 2},    {"0.1", 1, 1},        {"10", 10, 1},
      {"10", 11, 2},      {"25", 4, 1},        {"2.5e1", 8, 2},      {"250e-1", 9, 3},
      {"33.3", 3, 1},     {"33.4", 3, 2},      {"49.9", 1000, 499},  {"0.5", 200, 1},
      {"0.5", 201, 2},    {"1e-30", BIG, 1},   {"0.1", BIG, 9223372036854776},
      {"49.99999999999999999999", 100, 50},  // 49.99999999999999999999: not exactly 50
      {"0.000000000000000000000000000000000000000000000000000000001", BIG, 1},
      {"12.5", 8, 1},     {"12.50000000000000000000000000001", 8, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fmtio::clip_rank(c.percent, c.n), c.k) << c.percent << " of " << c.n;
}

// --clip: LOW is the smallest value of the bin of the k-th smallest value, HIGH the largest of the
// bin of the k-th largest; each case names those two values.
TEST(RangeClip, TheBinsOfTheKthValues) {
  const double NAN64 = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> small = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> ties = repeated(repeated(repeated({1.0}, 3.0, 40), 3.01, 40), 100, 19);
  std::vector<double> infinities = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  infinities = repeated(repeated(repeated(infinities, INF, 50), -INF, 50), NAN64, 5);
  std::vector<double> codes;
  for (int c = 0; c < 100; ++c) codes.push_back(c);
  std::vector<double> bytes;
  for (int c = 0; c < 203; ++c) bytes.push_back(c);  // not a whole number of eights
  const auto scale = [](const char* bscale, const char* bzero) {
    return std::vector<std::string>{fx::value_card("BSCALE", bscale),
                                    fx::value_card("BZERO", bzero)};
  };
  struct Case {
    const char* what;
    int bitpix;
    std::vector<std::string> cards;
    std::vector<double> values;
    const char* percent;
    float kth_smallest, kth_largest;  // rounded to 32 bits
  } cases[] = {
      {"positive", -32, {}, spread(1), "5", float(spread_at(4)), float(spread_at(95))},
      {"negative", -32, {}, spread(-1), "5", -float(spread_at(95)), -float(spread_at(4))},
      {"-0.0 smallest: its bin holds negative subnormals", -32, {},
       {-0.0, 0.0, 1, 2, 3, 4, 5, 6, 7, 8}, "10", -0.0f, 8.0f},
      {"+0.0 smallest", -32, {}, {0.0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "10", 0.0f, 9.0f},
      {"-0.0 largest", -32, {}, {-0.0, -1, -2, -3, -4, -5, -6, -7, -8, -9}, "10", -9.0f, -0.0f},
      {"subnormals", -32, {},
       {double(single(5)), double(single(0x12345)), double(single(0x80012345)), 2.0}, "25",
       single(0x80012345), 2.0f},
      {"a positive subnormal smallest", -32, {}, {double(single(0x12345)), 1, 2, 3}, "25",
       single(0x12345), 3.0f},
      {"infinities and NaNs skipped", -32, {}, infinities, "10", 1.0f, 10.0f},
      {"ties: the k-th values inside runs of equal values", -32, {}, ties, "20", 3.0f, 3.01f},
      {"k = 1", -32, {}, spread(1), "1e-30", float(spread_at(0)), float(spread_at(99))},
      {"every value in one bin", -32, {}, {1000.0, 1000.5, 1001, 1002, 1003.9}, "40", 1000.0f,
       1000.0f},
      {"-64 by its 32-bit rounding", -64, {}, {0.999999999999, 5, 6, 7}, "25", 1.0f, 7.0f},
      {"-64 beyond the singles", -64, {}, {-1e300, 1, 2, 1e300}, "25", -LARGEST_SINGLE,
       LARGEST_SINGLE},
      {"32, BSCALE below 0: the order turns", 32, scale("-2.0", "7.0"), codes, "5", -183.0f,
       -1.0f},
      {"32, zero by cancellation", 32, scale("1.0", "-32768.0"),
       {32768, 32769, 32770, 32771, 32772}, "20", 0.0f, 4.0f},
      {"32, the code 0 is BZERO", 32, scale("3.0", "7.5"), {0, 0, 0, 5, 0}, "20", 7.5f, 22.5f},
      {"32, BSCALE of 24 bits", 32, scale("0.1", "0.0"), {12345678, 5, -7, 87654321}, "25",
       float(-7 * double(0.1f)), float(87654321 * double(0.1f))},
      {"32, a value whose 32-bit estimate lies in the next bin", 32, scale("0.44444105", "1000.0"),
       {9, 5000, 6000, 7000}, "25", float(9 * double(0.44444105f) + 1000.0),
       float(7000 * double(0.44444105f) + 1000.0)},
      {"32, codes near the blank code, which is not counted", 32, scale("1.0", "2147483648.0"),
       {-2147483648.0, -2147483647, -2147483600, -2147483000, -2147480001}, "25", 1.0f, 3647.0f},
      {"8, scaled: k = 3 of 203", 8, scale("0.5", "-3.0"), bytes, "1", -2.0f, 97.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<long long>(c.values.size());
    const std::string input = fx::fits(fx::with(fx::first_cards(c.bitpix, n, 1), c.cards),
                                       fx::pixels(c.bitpix, c.values));
    const HeaderValues h = scan_with(input, clip(c.percent));
    EXPECT_EQ(bits(h.DATAMIN), bits(bin_low(c.kth_smallest))) << h.DATAMIN;
    EXPECT_EQ(bits(h.DATAMAX), bits(bin_high(c.kth_largest))) << h.DATAMAX;
    EXPECT_TRUE(h.LIMITED);
  }
}

// Without a defined value --clip changes nothing; --range is taken as given; 16-bit data keep
// their own extremes whatever is asked.
TEST(RangeClip, NoDefinedValueAndSixteenBitData) {
  const std::string nans = fx::fits(fx::first_cards(-32, 3, 1),
                                    fx::pixel_bits(-32, {0x7FC00000u, 0xFFFFFFFFu, 0x7F800000u}));
  HeaderValues h = scan_with(nans, clip("10"));
  EXPECT_EQ(h.DATAMIN, 1.0E34f);
  EXPECT_EQ(h.DATAMAX, -1.0E34f);
  EXPECT_FALSE(h.LIMITED);
  h = scan_with(nans, {CodeRange::Kind::GIVEN, -5.0f, 10.0f, {}});
  EXPECT_EQ(h.DATAMIN, -5.0f);
  EXPECT_EQ(h.DATAMAX, 10.0f);
  EXPECT_TRUE(h.LIMITED);

  const std::string sixteen =
      fx::fits(fx::with(fx::first_cards(16, 3, 1), {fx::value_card("BSCALE", "1.0")}),
               fx::pixels(16, {-5, 0, 7}));
  for (const CodeRange& r : {clip("10"), CodeRange{CodeRange::Kind::GIVEN, 0.0f, 1.0f, {}}}) {
    h = scan_with(sixteen, r);
    EXPECT_EQ(h.DATAMIN, -5.0f);
    EXPECT_EQ(h.DATAMAX, 7.0f);
    EXPECT_FALSE(h.LIMITED);
  }
}

namespace {

struct Converted {
  fx::Run run;
  std::string file;
  std::vector<int> codes;  // the 16-bit values after the header record
};

Converted convert(const std::vector<std::string>& options, const std::string& input) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  fx::write_file(in, input);
  std::vector<std::string> args = options;
  args.push_back(in);
  args.push_back(out);
  Converted c{fx::run_zorcvt(args, "y\n"), fx::read_file(out), {}};
  for (std::size_t at = 2880; at + 1 < c.file.size(); at += 2) {
    c.codes.push_back(static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<unsigned char>(c.file[at]) << 8 | static_cast<unsigned char>(c.file[at + 1]))));
  }
  return c;
}

}  // namespace

// Values beyond the range get the end codes, also where the 32-bit BSCALE and BZERO put a value
// just beyond it a code inside (736890.9375 .. 736969.25: HIGH itself gets 32741, and so would a
// value a hair above it); the transcript is the plain run's but for the cards that carry the
// range.
TEST(RangeConversion, ValuesBeyondTheRangeGetTheEndCodes) {
  const float low = 801.8009643554688f;
  const double below = std::nextafter(low, -INF);
  struct Case {
    const char* what;
    int bitpix;
    std::vector<std::string> cards;
    std::string range;
    std::vector<double> values;
    std::vector<int> codes;
  } cases[] = {
      {"-32", -32, {}, "-32767,32767", {-1e30, -40000, -32767, 12.4, -12.5, 32767, 40000},
       {-32767, -32767, -32767, 12, -13, 32767, 32767}},
      {"-32 just below LOW", -32, {}, "801.8009643554688,804.0198974609375", {below, low},
       {-32767, -32766}},
      {"-64 just beyond HIGH, which itself gets 32741", -64, {}, "736890.9375,736969.25",
       {736969.25 + 1e-6, 736969.25, 736890.9375 - 1e-6}, {32767, 32741, -32767}},
      {"-64", -64, {}, "-32767,32767", {-32767.0000001, 32767.0000001, 100.5, 1e300},
       {-32767, 32767, 101, 32767}},
      {"32, scaled", 32, {fx::value_card("BSCALE", "0.5")}, "-100,100", {-201, -150, 3, 201},
       {-32767, -24575, 491, 32767}},
      {"8", 8, {fx::value_card("BSCALE", "1.0")}, "10,20", {0, 9, 15, 21, 255},
       {-32767, -32767, 0, 32767, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<long long>(c.values.size());
    const std::string input = fx::fits(fx::with(fx::first_cards(c.bitpix, n, 1), c.cards),
                                       fx::pixels(c.bitpix, c.values));
    const Converted limited = convert({"--range", c.range}, input);
    ASSERT_EQ(limited.run.status, fmtio::EXIT_DONE) << limited.run.err;
    for (std::size_t i = 0; i < c.codes.size(); ++i)
      EXPECT_EQ(limited.codes[i], c.codes[i]) << "value " << i + 1;
    // The transcript differs from the plain run's only in the BSCALE, BZERO, DATAMIN and DATAMAX
    // cards of the echo: the "Data max and min" line still shows the data's extremes.
    const Converted plain = convert({}, input);
    std::string a = limited.run.out, b = plain.run.out;
    for (std::string* t : {&a, &b})
      for (const char* key : {"\nBSCALE  =", "\nBZERO   =", "\nDATAMIN =", "\nDATAMAX ="}) {
        const std::size_t at = t->find(key, t->find("\nHeader = "));
        ASSERT_NE(at, std::string::npos) << key;
        t->erase(at + 11, 20);  // columns 11-30
      }
    EXPECT_EQ(a, b);
  }
  // An undefined value keeps the blank code.
  const Converted blank = convert(
      {"--range", "0,1"}, fx::fits(fx::first_cards(-32, 2, 1),
                                   fx::pixel_bits(-32, {0x7FC00000u, bits(2.0f)})));
  EXPECT_EQ(blank.codes[0], B);
  EXPECT_EQ(blank.codes[1], 32767);
}

// The histogram's counts are whole numbers: the output and the transcript are the same at every
// thread count, for images of many chunks whose percentiles fall far into them.
TEST(RangeConversion, TheSameOutputAtEveryThreadCount) {
  fx::Sequence random{42};
  for (const int bitpix : {-32, 32}) {
    SCOPED_TRACE(bitpix);
    std::vector<double> values;
    for (int i = 0; i < 720 * 3000; ++i) {
      const double sky = 1000 + 60 * (random.unit() + random.unit() + random.unit() - 1.5);
      values.push_back(i % 9973 == 0 ? 1e7 : sky);
    }
    const std::vector<std::string> cards =
        bitpix == 32 ? std::vector<std::string>{fx::value_card("BSCALE", "0.01")}
                     : std::vector<std::string>{};
    const std::vector<double> stored =
        bitpix == 32 ? [&] {
          std::vector<double> c;
          for (double v : values) c.push_back(std::round(v / 0.01));
          return c;
        }()
                     : values;
    const std::string input =
        fx::fits(fx::with(fx::first_cards(bitpix, 720, 3000), cards), fx::pixels(bitpix, stored));
    Converted first;
    for (const char* threads : {"1", "2", "4", "64"}) {
      const fx::ScopedThreads set(threads);
      const Converted c = convert({"--clip", "0.1"}, input);
      ASSERT_EQ(c.run.status, fmtio::EXIT_DONE) << c.run.err;
      if (first.file.empty()) {
        first = c;
        continue;
      }
      EXPECT_TRUE(c.file == first.file) << "threads " << threads;
      EXPECT_EQ(c.run.out, first.run.out) << "threads " << threads;
    }
    // The range is the sky's, not the hot pixels' (1.0E+07).
    const std::size_t at = first.run.out.find("\nDATAMAX =");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(first.run.out.substr(at + 27, 4), "E+03");
  }
}

// Over many records and chunks, the range is that of the k-th values of all the data, and the
// extremes shown, each a single value inside a chunk, are those of the plain run.
TEST(RangeConversion, TheKthValuesOfManyRecords) {
  fx::Sequence random{7};
  constexpr int N = 720 * 3000;
  constexpr int K = N / 1000;  // of 0.1 %
  for (const int bitpix : {-32, 32, 8}) {
    SCOPED_TRACE(bitpix);
    const double bscale = bitpix == 32 ? double(0.01f) : bitpix == 8 ? 4.0 : 1.0;
    std::vector<double> stored;
    std::vector<float> physical;
    for (int i = 0; i < N; ++i) {
      const double sky = 500 + 60 * (random.unit() + random.unit() + random.unit() - 1.5);
      const double v = i == N - 5 ? 8 : i == N / 2 + 3 ? 2000 : i % 9973 == 0 ? 1000 : sky;
      const double code = std::round(v / bscale);
      stored.push_back(bitpix == -32 ? double(float(v)) : code);
      physical.push_back(bitpix == -32 ? float(v) : float(code * bscale));
    }
    std::sort(physical.begin(), physical.end());
    const std::vector<std::string> cards =
        bitpix == -32 ? std::vector<std::string>{}
                      : std::vector<std::string>{
                            fx::value_card("BSCALE", bitpix == 32 ? "0.01" : "4.0")};
    const std::string input =
        fx::fits(fx::with(fx::first_cards(bitpix, 720, 3000), cards), fx::pixels(bitpix, stored));
    const HeaderValues h = scan_with(input, clip("0.1"));
    EXPECT_EQ(bits(h.DATAMIN), bits(bin_low(physical[K - 1]))) << h.DATAMIN;
    EXPECT_EQ(bits(h.DATAMAX), bits(bin_high(physical[N - K]))) << h.DATAMAX;

    const auto extremes = [](const std::string& out) {
      const std::size_t line = out.find("Data max and min = ");
      return line == std::string::npos ? std::string()
                                       : out.substr(line, out.find('\n', line) - line);
    };
    const std::string clipped = extremes(convert({"--clip", "0.1"}, input).run.out);
    EXPECT_NE(clipped, "");
    EXPECT_EQ(clipped, extremes(convert({}, input).run.out));
  }
}

// A bad value is the usage error, with the option and the value as given (control bytes as "?")
// on the line before it. An option takes the next argument whatever it begins with; the last of
// --range and --clip wins; help still wins over a bad value.
TEST(RangeOptions, BadValuesAreTheUsageError) {
  constexpr std::string_view USAGE = "\nMust specify: input_file output_file\n \n";
  struct Case {
    std::vector<std::string> args;
    const char* line;  // before the usage text
  } cases[] = {
      {{"--range"}, "Bad value for --range: "},
      {{"--clip"}, "Bad value for --clip: "},
      {{"--range", "", "a", "b"}, "Bad value for --range: "},
      {{"--range", "1", "a", "b"}, "Bad value for --range: 1"},
      {{"--range", "1,1", "a", "b"}, "Bad value for --range: 1,1"},
      {{"--range", "-0,0", "a", "b"}, "Bad value for --range: -0,0"},
      {{"--range", "2,1", "a", "b"}, "Bad value for --range: 2,1"},
      {{"--range", "1,2,3", "a", "b"}, "Bad value for --range: 1,2,3"},
      {{"--range", "-inf,0", "a", "b"}, "Bad value for --range: -inf,0"},
      {{"--range", "0,1e39", "a", "b"}, "Bad value for --range: 0,1e39"},
      {{"--range", "0, 1", "a", "b"}, "Bad value for --range: 0, 1"},
      {{"--range", "0,\x1b[2J", "a", "b"}, "Bad value for --range: 0,?[2J"},
      {{"--range", "--clip", "a", "b"}, "Bad value for --range: --clip"},
      {{"--clip", "50", "a", "b"}, "Bad value for --clip: 50"},
      {{"--clip", "0", "a", "b"}, "Bad value for --clip: 0"},
      {{"--clip", "-1", "a", "b"}, "Bad value for --clip: -1"},
      {{"--clip", "nan", "a", "b"}, "Bad value for --clip: nan"},
      {{"--clip", "5%", "a", "b"}, "Bad value for --clip: 5%"},
      {{"--clip", "x", "--range", "y", "a", "b"}, "Bad value for --clip: x"},  // the first
      {{"--clip", "x", "--bogus", "a", "b"}, "Bad value for --clip: x"},
      {{"--range", "0,1", "--bogus", "a", "b"}, nullptr},  // the plain usage error
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += " " + a;
    const fx::Run run = fx::run_zorcvt(c.args);
    EXPECT_EQ(run.status, fmtio::EXIT_USAGE) << what;
    std::string expected;
    if (c.line != nullptr) expected.append("\n").append(c.line);
    expected.append(USAGE);
    EXPECT_EQ(fx::bars(fx::without_hint(run.err)), fx::bars(expected)) << what;
    EXPECT_EQ(run.out, "") << what;
  }
  const fx::Run help = fx::run_zorcvt({"--range", "2,1", "--help"});
  EXPECT_EQ(help.status, fmtio::EXIT_DONE);
  EXPECT_EQ(fx::without_hint(help.err), "");

  // "-5,10" is the value, not an option; the last of the two options wins.
  const std::string input =
      fx::fits(fx::first_cards(-32, 4, 1), fx::pixels(-32, {-100, -5, 10, 100}));
  const Converted negative = convert({"--range", "-5,10"}, input);
  ASSERT_EQ(negative.run.status, fmtio::EXIT_DONE) << negative.run.err;
  EXPECT_EQ(std::vector<int>(negative.codes.begin(), negative.codes.begin() + 4),
            (std::vector<int>{-32767, -32767, 32767, 32767}));
  const Converted last_range = convert({"--clip", "10", "--range", "-5,10"}, input);
  EXPECT_TRUE(last_range.file == negative.file);
  const Converted last_clip = convert({"--range", "-5,10", "--clip", "10"}, input);
  EXPECT_TRUE(last_clip.file == convert({"--clip", "10"}, input).file);
  EXPECT_FALSE(last_clip.file == negative.file);
}

// A 16-bit image is copied as it stands: with either option the output and the transcript are
// those of the plain run, byte for byte.
TEST(RangeConversion, SixteenBitDataAreCopiedWhateverTheRange) {
  const std::string input =
      fx::fits(fx::with(fx::first_cards(16, 5, 1), {fx::value_card("BSCALE", "2.0")}),
               fx::pixels(16, {-32768, -5, 0, 7, 32767}));
  const Converted plain = convert({}, input);
  ASSERT_EQ(plain.run.status, fmtio::EXIT_DONE) << plain.run.err;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--range", "0,1"}, std::vector<std::string>{"--clip", "10"}}) {
    const Converted c = convert(options, input);
    EXPECT_TRUE(c.file == plain.file) << options[0];
    EXPECT_EQ(c.run.out, plain.run.out) << options[0];
  }
}
