// Console units: the numbered connections to the standard streams.
//
//   0  the console device (standard error on this system)   usage message, fatal messages
//   5  standard input                                       the one yes/no answer
//   6  standard output                                      every other console line
//
// Console output is a sequence of records whose first character is carriage control. It is not
// shown; it decides what goes to the device before the rest of the record:
//   ' ' and any other   "\n"          '0'  "\n\n"         '1'  "\n\f"
//   '+'                 "\r"          '2'..'9'  n+1 times "\n"   '&'  nothing
// A record with no character at all sends "\n". The end of a record sends nothing: the next
// record, or the close of a unit whose last operation was a write, ends the line. Each record is
// handed to the system as soon as it ends, so a prompt is on screen before the program waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fmtio/status.h"

namespace fmtio {

constexpr int32_t UNIT_CONSOLE = 0;
constexpr int32_t UNIT_STDIN = 5;
constexpr int32_t UNIT_STDOUT = 6;

// Hands one finished console record to unit 0 or 6 (carriage control first). Returns a status.
[[nodiscard]] int console_record(int32_t unit, std::string_view record);

// Console answer read support for the formatted read on unit 5: one line of standard input, up to
// its line end (the "\n", and a "\r" before it, are dropped); Ctrl-Z (0x1A) marks the end of the
// input. Returns -1 when no character at all remains to be read.
[[nodiscard]] int read_console_line(int32_t unit, std::string& line);

// Closes a console unit: one whose last operation was a write ends its line. A unit that is not
// a connected console unit is left alone (status 0).
[[nodiscard]] int close_console(int32_t unit);

// The device of a console unit ("standard output"), for the run-time error report; nullptr for
// any other unit.
const char* console_device(int32_t unit);

// Writes text to standard error as it stands, outside any record: the run-time error report's
// line, after the console units are closed.
[[nodiscard]] int write_standard_error(std::string_view text);

// Writes text to standard output as it stands, outside any record: the help and version texts,
// which are whole lines of their own and no part of a transcript.
[[nodiscard]] int write_standard_output(std::string_view text);

}  // namespace fmtio
