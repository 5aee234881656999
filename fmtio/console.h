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
// record, or the close of a unit whose last operation was a write, ends the line.
//
// Each record is handed to the system as soon as it ends, so a terminal shows every line as it is
// written. Standard output that is no terminal gathers its records, once the program asks for it
// (gather_standard_output), and hands them over in one write: before any other console transfer
// (a line on unit 0, the answer read), when its buffer is full, at flush_console and at its close.
// The two streams sent to one file therefore keep the order of their records. A gathered record
// keeps its unit and its place in the program, so that a write that fails still ends the run at
// the first record that did not reach its file, as if each record had been written alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fmtio/status.h"

namespace fmtio {

constexpr int32_t UNIT_CONSOLE = 0;
constexpr int32_t UNIT_STDIN = 5;
constexpr int32_t UNIT_STDOUT = 6;

// Hands one finished console record to unit 0 or 6 (carriage control first). Returns a status:
// that of its own write, which for a gathered record is yet to come (see gather_standard_output).
// where is the place of the write in the program; status_kept says that its caller keeps the
// status rather than ending the run on a failure.
[[nodiscard]] int console_record(int32_t unit, std::string_view record,
                                 Where where = Where::current(), bool status_kept = false);

// What a gathered record that did not reach its file makes of the run: the run-time error report
// of that record's write (it does not return).
using LostRecord = void (*)(int status, int32_t unit, Where where);

// From now on standard output gathers its records when it is no terminal. A record the system
// does not take ends the run through lost(status, unit, where) with the record's own unit and
// place; one whose caller kept its status is passed over, as that caller would have, and the
// write goes on with the next.
void gather_standard_output(LostRecord lost);

// From now on the records of unit 6 go nowhere: standard output gets no byte of the transcript,
// nor the line end of a close (the quiet run). Unit 0 and the texts of write_standard_output are
// as before.
void quiet_standard_output();
bool standard_output_quiet();

// Hands the gathered records to the system now: before a long phase of work, before the output
// file appears, and at every end of the run.
void flush_console();

// Console answer read support for the formatted read on unit 5: one line of standard input, up to
// its line end (the "\n", and a "\r" before it, are dropped); Ctrl-Z (0x1A) marks the end of the
// input. Returns -1 when no character at all remains to be read. The gathered records go out
// first, so that a question has reached its reader before the program waits for the answer.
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
