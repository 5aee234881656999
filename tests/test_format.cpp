/*
 * Checks Fortran-style formatted output and input against tables that pair a format and its items
 * with the exact text, value or status expected. Write cases go through a helper that fills one
 * internal record and returns either its contents between bars or the status as text, so a single
 * string comparison covers both outcomes. Read cases start their targets at a marker value, which
 * shows whether a failing field left its item alone. The last tests run the same calls on console
 * units, with descriptor 1 captured and descriptor 0 redirected to a file. There the order of the
 * reads matters, because each one continues where the one before it stopped.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fmtio/console.h"
#include "fmtio/format.h"
#include "tests/fixture.h"

using namespace fmtio;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double DENORM_MIN = std::numeric_limits<double>::denorm_min();
// The largest subnormal. Neighbouring doubles around DBL_MIN lie DENORM_MIN apart, so the
// subtraction is exact. At ten digits it prints the same as DBL_MIN, 2.225073859-308.
constexpr double MAX_SUBNORMAL = DBL_MIN - DENORM_MIN;
constexpr float FLT_DENORM_MIN = std::numeric_limits<float>::denorm_min();

// The items written into an internal record of `length` columns, between bars, or the status.
std::string written(std::string_view format, Items items, std::size_t length) {
  // Filled with '?' rather than blanks, so a column that the write leaves untouched shows up in
  // the comparison instead of passing for a blank.
  std::string record(length, '?');
  // A marker: if the write never stored a status, the result would read "status -99".
  int ios = -99;
  write_fmt(std::span<char>(record), format, items, &ios);
  // A failure becomes text in the same form as status() gives, so tables of failures can use this
  // helper too. What the record holds after a failure is not looked at.
  if (ios != STATUS_OK) return "status " + std::to_string(ios);
  return fx::bars(record);
}

// An input field as a record wide enough for every field width of the tables.
std::string padded(std::string_view field) {
  std::string record(field);
  // max() keeps a field longer than 40 columns from being cut. The padding matters because an
  // internal read whose format asks for more columns than the record has fails with
  // STATUS_RECORD_OVERFLOW, and the widest descriptor in the tables is G40.0.
  record.resize(std::max<std::size_t>(record.size(), 40), ' ');
  return record;
}

std::string status(int s) { return "status " + std::to_string(s); }

struct RealCase {
  const char* format;
  double value;
  // When set, the value is narrowed to float before the write. This changes the digits as well as
  // the item type: a 32-bit item carries 7 significant digits into the output, a 64-bit one 16.
  bool single;  // written as a 32-bit item
  const char* expected;
};

void expect_real_fields(const RealCase* begin, const RealCase* end) {
  for (const RealCase* c = begin; c != end; ++c) {
    const float single = static_cast<float>(c->value);
    const std::string expected(c->expected);
    // The record is as long as the expected text without its two bars, so the table itself fixes
    // the width: "| 1.000000000E+00|" has 18 characters and gives the 16 columns of E16.9. An
    // expected text shorter than two characters would wrap this unsigned subtraction.
    const std::size_t length = expected.size() - 2;
    if (c->single) {
      EXPECT_EQ(written(c->format, {r32(single)}, length), expected)
          << c->format << " " << c->value;
    } else {
      EXPECT_EQ(written(c->format, {r64(c->value)}, length), expected)
          << c->format << " " << c->value;
    }
  }
}

}  // namespace

// With 1P the E form puts one digit before the point and d after it. Halves are judged on decimal
// digits: 1000000000500 is 1.0000000005E+12, whose tenth decimal is a 5, so nine decimals give
// 1.000000001. A three-digit exponent drops the letter E to keep the width, as in +100. A value
// that does not fit, a NaN or an infinity fills the field with stars, and the status is still
// STATUS_OK.
TEST(FormatWrite, ExponentFormHasExactDigitsRoundedHalfAwayFromZero) {
  // The last rows move the point by the scale factor while the value stays the same. For 1950 with
  // d = 9, -2P writes two zeros after the point and seven digits, 0.001950000E+06, and 10P writes
  // ten digits before the point and none after, 1950000000.E-06. Negative zero is printed without
  // its sign.
  const RealCase cases[] = {
      {"(1P, E16.9)", 1.0, false, "| 1.000000000E+00|"},
      {"(1P, E16.9)", 1950.0, false, "| 1.950000000E+03|"},
      {"(1P, E16.9)", -32767.0, false, "|-3.276700000E+04|"},
      {"(1P, E16.9)", 0.0, false, "| 0.000000000E+00|"},
      {"(1P, E16.9)", -0.0, false, "| 0.000000000E+00|"},
      {"(1P, E16.9)", 1e100, false, "| 1.000000000+100|"},
      {"(1P, E16.9)", 1e-100, false, "| 1.000000000-100|"},
      {"(1P, E16.9)", -1.5e-300, false, "|-1.500000000-300|"},
      {"(1P, E16.9)", 0.1, true, "| 1.000000000E-01|"},   // 7 digits of a 32-bit item
      {"(1P, E16.9)", 0.1, false, "| 1.000000000E-01|"},
      {"(1P, E16.9)", 1000000001500.0, false, "| 1.000000002E+12|"},
      {"(1P, E16.9)", 1000000000500.0, false, "| 1.000000001E+12|"},  // a half: away, not even
      {"(1P, E16.9)", 9999999999.5, false, "| 1.000000000E+10|"},     // a half carrying a digit
      {"(1P, E16.9)", 16777205.0, true, "| 1.677721000E+07|"},        // a half at digit 7
      {"(1P, E16.9)", DBL_MAX, false, "| 1.797693135+308|"},
      {"(1P, E16.9)", -DBL_MAX, false, "|-1.797693135+308|"},
      {"(1P, E16.9)", DBL_MIN, false, "| 2.225073859-308|"},
      {"(1P, E16.9)", MAX_SUBNORMAL, false, "| 2.225073859-308|"},
      {"(1P, E16.9)", DENORM_MIN, false, "| 4.940656458-324|"},
      {"(1P, E16.9)", FLT_MAX, true, "| 3.402823000E+38|"},
      {"(1P, E16.9)", FLT_MIN, true, "| 1.175494000E-38|"},
      {"(1P, E16.9)", FLT_DENORM_MIN, true, "| 1.401298000E-45|"},
      {"(1P, E16.9)", NaN, false, "|****************|"},
      {"(1P, E16.9)", -INF, true, "|****************|"},
      {"(1pe16.9)", 1.0, false, "| 1.000000000E+00|"},
      {"(E16.9)", 1.0, false, "| 0.100000000E+01|"},  // scale factor 0 in each operation
      {"(E11.6)", 1.0, false, "|.100000E+01|"},       // no room for the 0
      {"(1P, E8.2)", 1.5, false, "|1.50E+00|"},
      {"(1P, E8.2)", -1.5, false, "|********|"},
      {"(1P, E30.20)", 0.3, false, "|    3.00000000000000000000E-01|"},  // rounded at 16 digits
      {"(-2P, E16.9)", 1950.0, false, "| 0.001950000E+06|"},
      {"(10P, E16.9)", 1950.0, false, "| 1950000000.E-06|"},
  };
  expect_real_fields(std::begin(cases), std::end(cases));
}

// Here e is the exponent of the value written as 0.ddd times 10**e, taken after rounding to d
// digits. For 0 <= e <= d the number stands in the first w-4 columns, followed by four blanks
// where an exponent would go, and the scale factor does not change it. Otherwise the E form with
// the scale factor is used.
TEST(FormatWrite, GeneralFormIsPlainForExponentsZeroToDOfTheRoundedValue) {
  // Rounding to choose the form and rounding to print are separate steps. 999999.5 rounds to
  // 1000000 at six digits, so e becomes 7 and the E form is chosen, but that form then prints
  // seven digits of the original value, 9.999995E+05. G7.2 leaves three columns for the number,
  // and "-12." needs four, hence the stars.
  const RealCase cases[] = {
      {"(1P, G15.6)", 123.456, false, "|    123.456    |"},
      {"(1P, G15.6)", 0.5, false, "|   0.500000    |"},
      {"(1P, G15.6)", 0.0, false, "|   0.000000    |"},
      {"(1P, G15.6)", -0.0, false, "|   0.000000    |"},
      {"(1P, G15.6)", -2.5, false, "|   -2.50000    |"},
      {"(1P, G15.6)", 123456.0, false, "|    123456.    |"},
      {"(1P, G15.6)", 1.5e-5, false, "|   1.500000E-05|"},
      {"(1P, G15.6)", 1e10, false, "|   1.000000E+10|"},
      {"(1P, G15.6)", 999999.5, false, "|   9.999995E+05|"},  // 6 digits carry to 7 columns
      {"(1P, G15.6)", 999999.4, false, "|    999999.    |"},
      {"(1P, G15.6)", 999999.0, false, "|    999999.    |"},
      {"(1P, G15.6)", 9.9999995, false, "|    10.0000    |"},  // the carry raises e, still plain
      {"(1P, G15.6)", 0.05, false, "|   5.000000E-02|"},
      {"(1P, G15.6)", -0.001, false, "|  -1.000000E-03|"},
      {"(1P, G15.6)", 0.1, false, "|   0.100000    |"},
      {"(1P, G15.6)", 0.1, true, "|   0.100000    |"},
      {"(1P, G15.6)", 0.09999996, false, "|   0.100000    |"},  // rounds up into the plain range
      {"(1P, G15.6)", 0.09999994, false, "|   9.999994E-02|"},
      {"(1P, G15.6)", 1000000500.0, false, "|   1.000001E+09|"},  // a half at digit 7
      {"(1P, G15.6)", DBL_MAX, false, "|   1.797693+308|"},
      {"(1P, G15.6)", -DBL_MIN, false, "|  -2.225074-308|"},
      {"(1P, G15.6)", INF, false, "|***************|"},
      {"(1P, G15.6)", NaN, true, "|***************|"},
      {"(1P, G8.2)", 12.0, false, "| 12.    |"},
      {"(1P, G7.2)", -12.0, false, "|*******|"},
  };
  expect_real_fields(std::begin(cases), std::end(cases));
}

// An integer too wide for its field gives stars with STATUS_OK: INT32_MIN needs 11 columns, so I11
// holds it and I10 does not. A text shorter than its width is moved to the right, a longer one
// keeps its leftmost characters, and A without a width takes the length of the text. Columns after
// the last field become blanks.
TEST(FormatWrite, IntegersAndTexts) {
  const int32_t big = 123456, sixteen = 16, lowest16 = -32768, eight = 12345678, zero = 0,
                lowest = INT32_MIN;
  struct Case {
    const char* format;
    Item item;
    const char* expected;
  } cases[] = {
      {"(I5)", i32(big), "|*****|"},
      {"(I7)", i32(sixteen), "|     16|"},
      {"(I7)", i32(lowest16), "| -32768|"},
      {"(I7)", i32(eight), "|*******|"},
      {"(I3)", i32(zero), "|  0|"},
      {"(I11)", i32(lowest), "|-2147483648|"},
      {"(I10)", i32(lowest), "|**********|"},
      {"(A)", chars("abc"), "|abc  |"},
      {"(A5)", chars("ab"), "|   ab|"},
      {"(A2)", chars("abcd"), "|ab|"},
  };
  for (const Case& c : cases) {
    const std::string expected(c.expected);
    EXPECT_EQ(written(c.format, {c.item}, expected.size() - 2), expected) << c.format;
  }
}

// Running out of items is no error. Literals and X positions are still carried out until a data
// descriptor finds no item, and the write ends there: without items, the ' Undefined value: ' case
// stops at G15.6 and never reaches the second literal. With one real for 3G15.6, the second
// repetition stops the walk.
TEST(FormatWrite, WalkRunsToTheFirstDataDescriptorWithoutAnItem) {
  const int32_t one = 1, big = 123456, pixels = 512, seven = 7, five = 5, two = 2, three = 3;
  const double value = 83.5, delta = -2.5e-4, pixel = 256.5;
  struct Case {
    const char* format;
    Items items;
    const char* expected;
  } cases[] = {
      {"(1X, A, I5, A)", {chars("Reading the "), i32(one), chars(" header record from FITS file")},
       "| Reading the     1 header record from FITS file|"},
      {"(I5, A)", {i32(big), chars(" records in FITS file")}, "|***** records in FITS file|"},
      {"(' Undefined value: ', 1P, G15.6, 10X, 'Units of data values: ', A8)", {},
       "| Undefined value: |"},
      {"(1X, A4, 7X, I5, 3X, A8, 2X, 1P, 3G15.6)",
       {chars(" X: "), i32(pixels), chars("RA---TAN"), r64(value), r64(delta), r64(pixel)},
       "|  X:          512   RA---TAN      83.5000      -2.500000E-04    256.500    |"},
      {"(1X, A4, 7X, I5, 3X, A8, 2X, 1P, 3G15.6)",
       {chars(" X: "), i32(pixels), chars("RA---TAN"), r64(value)},
       "|  X:          512   RA---TAN      83.5000    |"},
      {"('it''s ', A)", {chars("ok")}, "|it's ok|"},
      {"(A, 3X, A)", {chars("a"), chars("b")}, "|a   b|"},
      {"(2(I2, 1X), I2)", {i32(one), i32(two), i32(three)}, "| 1  2  3|"},
      {"(1(1(1(1(1(1(1(1(1(I2))))))))))", {i32(seven)}, "| 7|"},  // nine group levels
      {"( 1x,a ,i3 )", {chars("ab"), i32(five)}, "| ab  5|"},
      {"(20X)", {}, "|                    |"},
  };
  for (const Case& c : cases) {
    const std::string expected(c.expected);
    EXPECT_EQ(written(c.format, c.items, expected.size() - 2), expected) << c.format;
  }
  // A repeat count on a group that holds only a literal needs no items. One blank and 72 dashes
  // make the 73 columns.
  EXPECT_EQ(written("(1X, 72('-'))", {}, 73), fx::bars(" " + std::string(72, '-')));
}

// Covers syntax errors, descriptors that do not match the item type, scale factors out of range
// and output beyond the one record. With d = 9 a factor of 11 or -9 is refused, while 10 is
// accepted in the exponent form test. Items left over at the end of the format would start a
// second record, which an internal record does not have, so (I3) with two integers overflows.
TEST(FormatWrite, FormatsThatCannotBeCarriedOutReturnAStatus) {
  const int32_t n = 5;
  // Large enough to make G15.6 choose the exponent form, since its e is 11 and d is 6. The 9P case
  // depends on this, because the plain form does not use the scale factor.
  const double x = 1e10;
  struct Case {
    const char* format;
    Items items;
    int expected;
  } cases[] = {
      {"(I)", {i32(n)}, STATUS_FORMAT_ERROR},
      {"(G15)", {r64(x)}, STATUS_FORMAT_ERROR},
      {"(E16.)", {r64(x)}, STATUS_FORMAT_ERROR},
      {"(1X", {}, STATUS_FORMAT_ERROR},
      {"I5", {i32(n)}, STATUS_FORMAT_ERROR},
      {"(I5) x", {i32(n)}, STATUS_FORMAT_ERROR},
      {"('abc)", {}, STATUS_FORMAT_ERROR},
      {"(Q5)", {}, STATUS_FORMAT_ERROR},
      {"(0X)", {}, STATUS_FORMAT_ERROR},
      {"(G15.0)", {r64(x)}, STATUS_FORMAT_ERROR},
      {"(1(1(1(1(1(1(1(1(1(1(I2)))))))))))", {i32(n)}, STATUS_FORMAT_ERROR},  // ten levels
      {"(I5)", {r64(x)}, STATUS_FORMAT_ERROR},
      {"(G15.6)", {i32(n)}, STATUS_FORMAT_ERROR},
      {"(A)", {i32(n)}, STATUS_FORMAT_ERROR},
      {"(11P, E16.9)", {r64(x)}, STATUS_FORMAT_ERROR},
      {"(-9P, E16.9)", {r64(x)}, STATUS_FORMAT_ERROR},
      {"(9P, G15.6)", {r64(x)}, STATUS_FORMAT_ERROR},  // its exponent form has k out of range
      {"(I3)", {i32(n), i32(n)}, STATUS_RECORD_OVERFLOW},  // an internal record is one record
      {"(I5, /, I5)", {i32(n), i32(n)}, STATUS_RECORD_OVERFLOW},
      {"(21X, 'a')", {}, STATUS_RECORD_OVERFLOW},
  };
  // The record has 20 columns, so the 'a' after 21X would land in column 22 and overflow.
  for (const Case& c : cases)
    EXPECT_EQ(written(c.format, c.items, 20), status(c.expected)) << c.format;
}

TEST(FormatWrite, AFailureWithoutStatusVariableIsTheRunTimeReport) {
  std::array<char, 5> record{};
  const double x = 1.0;
  // With no status pointer a failure ends the process, so the call has to run in the child process
  // that EXPECT_EXIT starts. Both the exit code and the message on standard error are checked. The
  // failure itself is a real item under an integer descriptor.
  EXPECT_EXIT(write_fmt(std::span<char>(record), "(I5)", {r64(x)}),
              testing::ExitedWithCode(EXIT_REPORT), "format error");
}

// A read stores into its targets, so a constant is no target: reading into one does not compile.
// Texts are read into spans of characters, never into views.
template <class T>
concept ReadableInto = requires(T& v) { read_fmt("1", "(G1.0)", {r64(v)}); };
template <class T>
concept TextReadableInto = requires(T& v) { read_fmt("1", "(A)", {chars(v)}); };
// The positive half guards the negative one: if the requires expression were broken for some other
// reason, it would be false for every type and the negation alone would still hold.
static_assert(ReadableInto<double> && !ReadableInto<const double>);
static_assert(TextReadableInto<std::span<char>> && !TextReadableInto<std::string_view>);

// Blanks inside a field are skipped, a comma ends it, and an all-blank field is zero. The exponent
// may begin with E, D or just a sign, so 1.5+3 is 1500. Without a point the last d digits are the
// fraction, so 150 under G20.2 is 1.5. A zero with a huge exponent is still zero.
TEST(FormatRead, RealFieldsAreCorrectlyRoundedToTheItemsType) {
  struct Case {
    const char* format;
    const char* field;
    double expected;
    bool single;
  } cases[] = {
      {"(G20.0)", "     1.000000000E+00", 1.0, false},
      {"(G20.0)", "    -3.276700000E+04", -32767.0, false},
      {"(G20.0)", "1.5D2               ", 150.0, false},
      {"(G20.0)", "                  16", 16.0, false},
      {"(G20.0)", "                    ", 0.0, false},
      {"(G20.0)", "  2.5e-3            ", 0.0025, false},
      {"(G20.0)", "1.5+3               ", 1500.0, false},
      {"(G20.0)", "2.5 +1              ", 25.0, false},  // a sign after fraction digits
      {"(G20.0)", "2.E1                ", 20.0, false},  // a letter after the point
      {"(G20.0)", "   .                ", 0.0, false},   // a point alone: no digit, zero
      {"(G20.0)", ".,                  ", 0.0, false},
      {"(G20.0)", "1.5d 2              ", 150.0, false},
      {"(G20.0)", "   -.5              ", -0.5, false},
      {"(G20.0)", "1 2 3               ", 123.0, false},
      {"(G20.0)", "12,34               ", 12.0, false},
      {"(G20.0)", "-0                  ", -0.0, false},
      {"(G20.0)", "0E99999999999999999 ", 0.0, false},
      {"(G20.2)", "                 150", 1.5, false},  // the last d digits are the fraction
      {"(G20.0)", "    9007199254740993", 9007199254740992.0, false},  // a tie goes to even
      {"(G30.0)", "9007199254740993.0000001", 9007199254740994.0, false},
      {"(G30.0)", "2.2250738585072014E-308", DBL_MIN, false},
      {"(G30.0)", "1.7976931348623157E308", DBL_MAX, false},
      {"(G20.0)", "33554434.000000001  ", 33554436.0, true},  // not via a 64-bit tie
      {"(G20.0)", "33554434            ", 33554432.0, true},
      {"(G20.0)", "33554438            ", 33554440.0, true},
      {"(G20.0)", "0.1                 ", static_cast<double>(0.1f), true},
      {"(G20.0)", "3.4028235E38        ", FLT_MAX, true},
      {"(G20.0)", "1.1754943E-38       ", FLT_MIN, true},  // rounds up to the smallest normal
  };
  for (const Case& c : cases) {
    const std::string field = padded(c.field);
    double value64 = 42.0;
    float value32 = 42.0f;
    int ios = -99;
    if (c.single) {
      read_fmt(field, c.format, {r32(value32)}, &ios);
      EXPECT_EQ(std::bit_cast<uint32_t>(value32),
                std::bit_cast<uint32_t>(static_cast<float>(c.expected)))
          << c.field << " gives " << value32;
    } else {
      read_fmt(field, c.format, {r64(value64)}, &ios);
      // Bit patterns are compared because == takes -0.0 and 0.0 as equal, and the "-0" row must
      // keep its sign.
      EXPECT_EQ(std::bit_cast<uint64_t>(value64), std::bit_cast<uint64_t>(c.expected))
          << c.field << " gives " << value64;
    }
    EXPECT_EQ(ios, STATUS_OK) << c.field;
  }
}

// STATUS_BAD_CHARACTER marks text that is no number, STATUS_BAD_VALUE a number the item cannot
// take. The second kind includes results too small for a normal number: 2.2250738585072011E-308
// rounds to a value just below DBL_MIN and is refused, not stored as a subnormal. A point alone
// reads as zero, but with a sign or an exponent it is a bad character.
TEST(FormatRead, AFailingFieldLeavesTheItemUnchanged) {
  struct Case {
    const char* format;
    const char* field;
    bool single;
    int expected;
  } cases[] = {
      {"(G20.0)", "T                   ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "'ABC'               ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "-                   ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "  +                 ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "-.                  ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "E5                  ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1.5E                ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1.5E+               ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1E5-3               ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1E+-5               ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1.5.3               ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "--1                 ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", ".-5                 ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", ".E5                 ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1.-5                ", false, STATUS_BAD_CHARACTER},  // a sign after the point
      {"(G20.0)", "2.+0                ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1. -5               ", false, STATUS_BAD_CHARACTER},
      {"(G20.0)", "1E400               ", false, STATUS_BAD_VALUE},
      {"(G20.0)", "-1E400              ", false, STATUS_BAD_VALUE},
      {"(G20.0)", "1E-400              ", false, STATUS_BAD_VALUE},
      {"(G20.0)", "1E99999999999999999 ", false, STATUS_BAD_VALUE},
      {"(G20.0)", "1E-99999999999999999", false, STATUS_BAD_VALUE},
      {"(G30.0)", "2.2250738585072011E-308", false, STATUS_BAD_VALUE},  // rounds to subnormal
      {"(G40.0)", "1234567890123456789012345678901", false, STATUS_BAD_VALUE},  // 31 digits
      {"(G20.0)", "3.5E38              ", true, STATUS_BAD_VALUE},
      {"(G20.0)", "1.1754942E-38       ", true, STATUS_BAD_VALUE},
      {"(G20.0)", "1E-39               ", true, STATUS_BAD_VALUE},
      {"(G20.0)", "1E-50               ", true, STATUS_BAD_VALUE},
      {"(G20.0)", "0.5                 ", true, STATUS_OK},  // the control: the same path reads
  };
  for (const Case& c : cases) {
    const std::string field = padded(c.field);
    double value64 = 42.0;
    float value32 = 42.0f;
    int ios = -99;
    if (c.single) {
      read_fmt(field, c.format, {r32(value32)}, &ios);
    } else {
      read_fmt(field, c.format, {r64(value64)}, &ios);
    }
    EXPECT_EQ(ios, c.expected) << c.field;
    if (c.expected != STATUS_OK) {
      // Both variables can be checked in every failing row, because the one that was not passed to
      // the read keeps its 42 anyway. The control row is left out, since it stores 0.5.
      EXPECT_TRUE(value32 == 42.0f && value64 == 42.0) << c.field;
    }
  }
  // The counterpart of the 31-digit row: 20 digits are more than a double can hold exactly, yet
  // they are read and rounded, so the limit on digits lies above 20.
  double ok = 42.0;
  int ios = -99;
  read_fmt(padded("12345678901234567890"), "(G40.0)", {r64(ok)}, &ios);
  EXPECT_EQ(ios, STATUS_OK);
  EXPECT_EQ(ok, 12345678901234567890.0);
}

// Blanks and commas are treated as in real fields, but a point or an exponent is a bad character.
// The range is that of int32_t and is not symmetric: -2147483648 is read, 2147483648 is not. Rows
// that fail expect 42, the value set before the read.
TEST(FormatRead, IntegerFields) {
  struct Case {
    const char* field;
    int32_t expected;
    int status;
  } cases[] = {
      {"                 -16", -16, STATUS_OK},
      {"                    ", 0, STATUS_OK},
      {"+2147483647         ", INT32_MAX, STATUS_OK},
      {"         -2147483648", INT32_MIN, STATUS_OK},
      {"     1 6            ", 16, STATUS_OK},
      {"16,7                ", 16, STATUS_OK},
      {"2147483648          ", 42, STATUS_BAD_VALUE},
      {"-2147483649         ", 42, STATUS_BAD_VALUE},
      {"99999999999999999999", 42, STATUS_BAD_VALUE},
      {"                 1.5", 42, STATUS_BAD_CHARACTER},
      {"   .                ", 42, STATUS_BAD_CHARACTER},  // a point alone is no integer
      {"1E3                 ", 42, STATUS_BAD_CHARACTER},
      {"12-                 ", 42, STATUS_BAD_CHARACTER},
      {"   -                ", 42, STATUS_BAD_CHARACTER},
      {"+-1                 ", 42, STATUS_BAD_CHARACTER},
  };
  for (const Case& c : cases) {
    int32_t value = 42;
    int ios = -99;
    // The fields go in without padded() because each is already 20 columns wide, the width of I20.
    read_fmt(c.field, "(I20)", {i32(value)}, &ios);
    EXPECT_EQ(ios, c.status) << c.field;
    EXPECT_EQ(value, c.expected) << c.field;
  }
  // A real item under an integer descriptor is refused as a format error although the text 16
  // would be a good number, and nothing is stored.
  double real = 42.0;
  int ios = -99;
  read_fmt("16", "(I2)", {r64(real)}, &ios);
  EXPECT_EQ(ios, STATUS_FORMAT_ERROR);
  EXPECT_EQ(real, 42.0);
}

// On input a text wider than its item keeps the rightmost characters, so A5 into three characters
// takes cde from abcde, whereas output keeps the leftmost. A narrower field is filled with blanks
// on the right, and A without a width reads as many columns as the item has.
TEST(FormatRead, TextsPositionsAndTheFirstErrorStopsTheRead) {
  struct Case {
    const char* record;
    const char* format;
    std::size_t length;
    const char* expected;
  } cases[] = {
      {"yes", "(A)", 1, "|y|"},
      {"abcde", "(A5)", 3, "|cde|"},
      {"ab", "(A2)", 4, "|ab  |"},
      {"abcdef", "(2X, A2)", 2, "|cd|"},
  };
  for (const Case& c : cases) {
    std::string item(c.length, '?');
    int ios = -99;
    read_fmt(c.record, c.format, {chars(std::span<char>(item))}, &ios);
    EXPECT_EQ(ios, STATUS_OK) << c.format;
    EXPECT_EQ(fx::bars(item), c.expected) << c.format;
  }

  std::string item = "keep";
  int ios = -99;
  // A field that reaches past the end of an internal record is an error, not filled with blanks as
  // on the console unit. The second read fails because a literal is not accepted in a read format.
  // Both must leave the item as it was.
  read_fmt("abc", "(A5)", {chars(std::span<char>(item))}, &ios);
  EXPECT_EQ(ios, STATUS_RECORD_OVERFLOW);
  read_fmt("abc", "('x', A)", {chars(std::span<char>(item))}, &ios);
  EXPECT_EQ(ios, STATUS_FORMAT_ERROR);
  EXPECT_EQ(item, "keep");
  // The scale factor and the E form are for output only: a read refuses them.
  for (const char* format : {"(1P, G20.0)", "(0P, G20.0)", "(E20.0)"}) {
    double value = 42.0;
    read_fmt(padded("150"), format, {r64(value)}, &ios);
    EXPECT_EQ(ios, STATUS_FORMAT_ERROR) << format;
    EXPECT_EQ(value, 42.0) << format;
  }

  int32_t a = 42, b = 42, c = 42;
  // Items are stored one by one as the format is walked, so a failure does not undo earlier ones:
  // the 7 stays in the first item, and the x ends the read before the 9.
  read_fmt("    7    x    9", "(I5, I5, I5)", {i32(a), i32(b), i32(c)}, &ios);
  EXPECT_EQ(ios, STATUS_BAD_CHARACTER);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(c, 42);  // a good field after the failed one is not read
}

// The number has six significant digits and, in the exponent form, a 0 before the point, unlike
// 1P, G15.6 with its seven digits. 999999.5 therefore rounds to 0.100000E+07 here. NaN and
// infinity fill all 15 columns with stars.
TEST(ListReal, FifteenColumnsWithoutScaleFactor) {
  struct Case {
    float value;
    const char* expected;
  } cases[] = {
      {32767.0f, "|    32767.0    |"},
      {-32768.0f, "|   -32768.0    |"},
      {0.0f, "|   0.000000    |"},
      {-0.0f, "|   0.000000    |"},
      {1e10f, "|   0.100000E+11|"},
      {0.1f, "|   0.100000    |"},
      {999999.5f, "|   0.100000E+07|"},
      {-1.5e-5f, "|  -0.150000E-04|"},
      {FLT_MAX, "|   0.340282E+39|"},
      {FLT_DENORM_MIN, "|   0.140130E-44|"},
      {std::numeric_limits<float>::quiet_NaN(), "|***************|"},
      {-std::numeric_limits<float>::infinity(), "|***************|"},
  };
  for (const Case& c : cases) {
    std::array<char, 15> field{};
    list_real(c.value, field);
    // The array has no terminating zero, so the view is given its length explicitly.
    EXPECT_EQ(fx::bars(std::string_view(field.data(), field.size())), c.expected) << c.value;
  }
}

// The first column of each record is not printed but controls the paper: a blank gives a line feed
// before the record, and a 1 gives a line feed and a form feed. That is why 12345 under I5 comes
// out as 2345. The line feed comes before a record, so the output does not end with one.
TEST(FormatConsole, EachRecordGoesToTheUnitWithItsCarriageControl) {
  const double blank = -32768.0;
  const int32_t bitpix = 16, one = 1, two = 2, three = 3, four = 4, five = 5, count = 12345;
  struct Case {
    const char* format;
    Items items;
    const char* expected;
    int status;
  } cases[] = {
      {"(' Undefined value: ', 1P, G15.6, 10X, 'Units of data values: ', A8, /, "
       "' Bits per pixel: ', I5)",
       {r64(blank), chars("JY      "), i32(bitpix)},
       "|\nUndefined value:    -32768.0              Units of data values: JY      "
       "\nBits per pixel:    16|",
       STATUS_OK},
      {"(1X, 'ab', 5X)", {}, "|\nab|", STATUS_OK},  // no blanks that only an X made
      {"(' ')", {}, "|\n|", STATUS_OK},
      {"(1X, I3)", {i32(one), i32(two), i32(three)}, "|\n  1\n  2\n  3|", STATUS_OK},
      {"(1X, 'h', 2(1X, I2))", {i32(one), i32(two), i32(three), i32(four), i32(five)},
       "|\nh  1  2\n 3  4\n 5|", STATUS_OK},
      {"(I5, A)", {i32(count), chars(" records")}, "|\n\f2345 records|", STATUS_OK},
      {"(1X, 'a')", {i32(one)}, "|\na|", STATUS_FORMAT_ERROR},  // reverts to no data descriptor
      {"(300X, 'a')", {}, "||", STATUS_RECORD_OVERFLOW},
  };
  for (const Case& c : cases) {
    int ios = -99;
    const std::string out =
        fx::captured(1, [&] { write_fmt(UNIT_STDOUT, c.format, c.items, &ios); });
    EXPECT_EQ(fx::bars(out), c.expected) << c.format;
    EXPECT_EQ(ios, c.status) << c.format;
  }
  int ios = -99;
  // A unit number that cannot be written to must give its status without sending anything to
  // descriptor 1.
  EXPECT_EQ(fx::captured(1, [&] { write_fmt(7, "(' ')", {}, &ios); }), "");
  EXPECT_EQ(ios, STATUS_BAD_UNIT);
}

TEST(FormatConsole, AnswerReadTakesOneLineAndBlanksBeyondItsEnd) {
  fx::TempDir dir;
  const std::string path = dir.file("stdin");
  // Each line serves one step below, so lines and reads have to be changed together. The first
  // read wants one character of "yes" and the rest of that line is dropped, which lets the second
  // read meet the empty line.
  fx::write_file(path, "yes\r\n\n  12\nab\ncd\nZ");
  // Locals are destroyed in reverse order, so this object goes before the directory that holds the
  // file.
  const fx::Redirect input(0, open(path.c_str(), O_RDONLY));

  std::array<char, 1> answer{}, second{};
  int32_t number = 0;
  int ios = -99;
  read_fmt(UNIT_STDIN, "(A)", {chars(answer)}, &ios);
  EXPECT_EQ(ios, STATUS_OK);
  EXPECT_EQ(answer[0], 'y');
  read_fmt(UNIT_STDIN, "(A)", {chars(answer)}, &ios);
  EXPECT_EQ(answer[0], ' ');  // an empty line
  // The line "  12" has four columns and I5 asks for five. The missing column counts as a blank,
  // so the result is 12 and not an overflow.
  read_fmt(UNIT_STDIN, "(I5)", {i32(number)}, &ios);
  EXPECT_EQ(number, 12);
  // The slash moves on to the next line, so one call uses up both "ab" and "cd" and takes the
  // first character of each.
  read_fmt(UNIT_STDIN, "(A, /, A)", {chars(answer), chars(second)}, &ios);
  EXPECT_EQ(std::string({answer[0], second[0]}), "ac");
  read_fmt(UNIT_STDIN, "(A)", {chars(answer)}, &ios);
  EXPECT_EQ(answer[0], 'Z');  // a last line without a line end
  // Nothing is left to read, so the status is STATUS_EOF and the item is not blanked, in contrast
  // to the empty line earlier.
  read_fmt(UNIT_STDIN, "(A)", {chars(answer)}, &ios);
  EXPECT_EQ(ios, STATUS_EOF);
  EXPECT_EQ(answer[0], 'Z');
}
