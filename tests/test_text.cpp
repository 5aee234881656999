/*
 * Checks the fixed-width text helpers with tables that pair inputs with expected results. fx::bars
 * sets a bar at both ends of a string, so blanks at its edges count in the comparison and show in
 * a failure.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "fmtio/text.h"
#include "tests/fixture.h"

using namespace fmtio;

TEST(Text, AssignPadsCutsAndShiftsLeftWithinItself) {
  struct Case {
    std::string_view source;
    std::size_t length;
    std::string_view expected;
  } cases[] = {
      {"ab", 5, "|ab   |"}, {"abcdefg", 4, "|abcd|"}, {"", 3, "|   |"}, {"abc", 3, "|abc|"},
  };
  for (const Case& c : cases) {
    // Filled with '?' so that a position assign leaves unwritten shows up.
    std::string target(c.length, '?');
    assign(target, c.source);
    EXPECT_EQ(fx::bars(target), c.expected);
  }
  std::string line = " a.fit b.fit";
  // The source overlaps the target, so its 11 characters must be moved before the twelfth is
  // blanked.
  assign(line, std::string_view(line).substr(1));  // the driver's left shift
  EXPECT_EQ(fx::bars(line), "|a.fit b.fit |");
  assign(line, std::string_view(line).substr(6));
  EXPECT_EQ(fx::bars(line), "|b.fit       |");
}

TEST(Text, FirstPositionTrimmedAndJoin) {
  struct Position {
    std::string_view text, pattern;
    // Counted from 1; 0 means not found.
    int expected;
  } positions[] = {
      {" a.fit b.fit", " ", 1}, {"a.fit b.fit", " ", 6}, {"abc", " ", 0},
      {"ab", "abc", 0},         {"xRA--", "RA--", 2},    {"", " ", 0},
  };
  for (const Position& p : positions)
    EXPECT_EQ(first_position(p.text, p.pattern), p.expected) << p.text << "|" << p.pattern;

  // Only trailing blanks go, but an all-blank text keeps one.
  struct Trim {
    std::string_view text, expected;
  } trims[] = {{"ab  ", "|ab|"}, {"   ", "| |"}, {" a ", "| a|"}, {"ab", "|ab|"}, {"", "||"}};
  for (const Trim& t : trims)
    EXPECT_EQ(fx::bars(trimmed(t.text)), t.expected) << t.text;

  EXPECT_EQ(join({"MREAD: ----> ", "SIMPLE  = ", "  "}), "MREAD: ----> SIMPLE  =   ");
  EXPECT_EQ(join({}), "");
  // Both columns are counted from 1 and included: 19 blanks, then the T in column 30.
  EXPECT_EQ(columns("SIMPLE  =                    T", 11, 30), "                   T");
}

TEST(Text, PrintableAndWithoutControlsShowTheOtherBytesAsQuestionMarks) {
  struct Case {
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
