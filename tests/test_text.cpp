/*
 * Table-driven checks of the fixed-length text helpers and the digit parser. Each test walks its
 * cases in a loop and prints the input on a mismatch or traces it, so a failure names its case.
 * Where blanks matter, results pass through fx::bars, which puts the text between bars so that
 * trailing blanks count in the comparison.
 */
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "fmtio/text.h"
#include "tests/fixture.h"

using namespace fmtio;

// The target keeps its length whatever the source holds: a short source is filled up with blanks,
// a long one is cut.
TEST(Text, AssignPadsCutsAndShiftsLeftWithinItself) {
  struct Case {
    std::string_view source;
    std::size_t length;
    std::string_view expected;
  } cases[] = {
      {"ab", 5, "|ab   |"}, {"abcdefg", 4, "|abcd|"}, {"", 3, "|   |"}, {"abc", 3, "|abc|"},
  };
  for (const Case& c : cases) {
    // Filled with a character no source contains, so a position that assign leaves unwritten shows
    // up.
    std::string target(c.length, '?');
    assign(target, c.source);
    EXPECT_EQ(fx::bars(target), c.expected);
  }
  std::string line = " a.fit b.fit";
  // Source and target overlap here, so the copy must not overwrite characters it has yet to read.
  // The 11 characters from index 1 move to the front and one blank fills the twelfth place.
  assign(line, std::string_view(line).substr(1));  // the driver's left shift
  EXPECT_EQ(fx::bars(line), "|a.fit b.fit |");
  assign(line, std::string_view(line).substr(6));
  EXPECT_EQ(fx::bars(line), "|b.fit       |");
}

TEST(Text, FirstPositionTrimmedAndJoin) {
  struct Position {
    std::string_view text, pattern;
    // Counted from 1; 0 means the pattern does not occur, as when it is longer than the text.
    int expected;
  } positions[] = {
      {" a.fit b.fit", " ", 1}, {"a.fit b.fit", " ", 6}, {"abc", " ", 0},
      {"ab", "abc", 0},         {"xRA--", "RA--", 2},    {"", " ", 0},
  };
  for (const Position& p : positions)
    EXPECT_EQ(first_position(p.text, p.pattern), p.expected) << p.text << "|" << p.pattern;

  // Only trailing blanks go, and a text of nothing but blanks keeps one, while an empty text stays
  // empty.
  struct Trim {
    std::string_view text, expected;
  } trims[] = {{"ab  ", "|ab|"}, {"   ", "| |"}, {" a ", "| a|"}, {"ab", "|ab|"}, {"", "||"}};
  for (const Trim& t : trims)
    EXPECT_EQ(fx::bars(trimmed(t.text)), t.expected) << t.text;

  EXPECT_EQ(join({"MREAD: ----> ", "SIMPLE  = ", "  "}), "MREAD: ----> SIMPLE  =   ");
  EXPECT_EQ(join({}), "");
  // Columns count from 1 and both ends are included: 11 to 30 gives 20 characters, 19 blanks and
  // the T.
  EXPECT_EQ(columns("SIMPLE  =                    T", 11, 30), "                   T");
}

TEST(Text, PrintableAndWithoutControlsShowTheOtherBytesAsQuestionMarks) {
  struct Case {
    // The two differ only from byte 0x80 up, which without_controls keeps. Replacement goes byte
    // by byte, so a two-byte UTF-8 letter becomes two question marks.
    std::string_view text, printable, without_controls;
  } cases[] = {
      {"NGC 1234 ~!", "NGC 1234 ~!", "NGC 1234 ~!"},
      {"\x1b]0;x\x07", "?]0;x?", "?]0;x?"},
      {"a\r\nDone\n", "a??Done?", "a??Done?"},
      {std::string_view("\0\x1f\x20\x7e\x7f", 5), "?? ~?", "?? ~?"},
      {"caf\xc3\xa9.fits", "caf??.fits", "caf\xc3\xa9.fits"},
      {"\x80\xff", "??", "\x80\xff"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.text), c.printable) << c.text;
    EXPECT_EQ(without_controls(c.text), c.without_controls) << c.text;
  }
}

// A stray character outweighs overflow: twenty nines and an x are NOT_DIGITS, so the scan cannot
// stop once the value is too large. Leading zeros do not count towards overflow.
TEST(Text, ParseDigitsTakesOnlyAsciiDigitsAndReportsOverflow) {
  struct Case {
    std::string_view text;
    Digits result;
    int64_t value;  // when the result is Digits::VALUE; otherwise the value stays -7
  } cases[] = {
      {"0", Digits::VALUE, 0},
      {"42", Digits::VALUE, 42},
      {"007", Digits::VALUE, 7},
      {"00000000000000000000000000000009", Digits::VALUE, 9},
      {"9223372036854775807", Digits::VALUE, INT64_MAX},
      {"09223372036854775807", Digits::VALUE, INT64_MAX},
      {"9223372036854775808", Digits::TOO_LARGE, -7},
      {"99999999999999999999999", Digits::TOO_LARGE, -7},
      {"", Digits::NOT_DIGITS, -7},
      {" ", Digits::NOT_DIGITS, -7},
      {" 1", Digits::NOT_DIGITS, -7},
      {"1 ", Digits::NOT_DIGITS, -7},
      {"-1", Digits::NOT_DIGITS, -7},
      {"+1", Digits::NOT_DIGITS, -7},
      {"-0", Digits::NOT_DIGITS, -7},
      {"1-", Digits::NOT_DIGITS, -7},
      {"12a", Digits::NOT_DIGITS, -7},
      {"0x1F", Digits::NOT_DIGITS, -7},
      {"1.5", Digits::NOT_DIGITS, -7},
      {"1e3", Digits::NOT_DIGITS, -7},
      {"99999999999999999999x", Digits::NOT_DIGITS, -7},
      {"\xd9\xa3", Digits::NOT_DIGITS, -7},  // ARABIC-INDIC DIGIT THREE
      {std::string_view("1\0" "2", 3), Digits::NOT_DIGITS, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fx::bars(c.text));
    // No accepted text can give a negative number, so -7 afterwards proves that a failed parse
    // left the value alone.
    int64_t value = -7;
    EXPECT_EQ(parse_digits(c.text, value), c.result);
    EXPECT_EQ(value, c.value);
  }
  // A text that is digits up to its end, though more digits follow it in memory.
  int64_t value = 0;
  EXPECT_EQ(parse_digits(std::string_view("12345").substr(0, 2), value), Digits::VALUE);
  EXPECT_EQ(value, 12);
}
