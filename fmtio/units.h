// Units: the numbered connections through which all input and output goes.
//
//   0  the console device (standard error on this system)   usage message, fatal messages
//   5  standard input                                       the one yes/no answer
//   6  standard output                                      every other console line
//   21, 22  record files (see records.h)
//
// Console output is a sequence of records whose first character is carriage control. It is not
// shown; it decides what goes to the device before the rest of the record:
//   ' ' and any other   "\n"          '0'  "\n\n"         '1'  "\n\f"
//   '+'                 "\r"          '2'..'9'  n+1 times "\n"   '&'  nothing
// A record with no character at all sends "\n". The end of a record sends nothing: the next
// record, or the close of a unit whose last operation was a write, ends the line. Each record is
// handed to the system as soon as it ends, so a prompt is on screen before the program waits.
//
// Status of an operation: 0 success, -1 end of file, positive for an error. Operations that the
// program runs "without a status" end the run through the run-time error report when they fail;
// they take a std::source_location so that the report can name the place in the program.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace fmtio {

constexpr int32_t UNIT_CONSOLE = 0;
constexpr int32_t UNIT_STDIN = 5;
constexpr int32_t UNIT_STDOUT = 6;

// Positive statuses; the program compares statuses with 0 only, the report names them.
enum Status : int {
  STATUS_OK = 0,
  STATUS_EOF = -1,
  STATUS_BAD_UNIT = 1,      // unit number outside 0..32767, or not a unit this program has
  STATUS_NOT_CONNECTED,     // record transfer on a unit that is not connected
  STATUS_BAD_RECORD,        // record number below 1
  STATUS_OPEN_FAILED,       // open existing: missing, not a regular file, not readable
  STATUS_EXISTS,            // open new: the name exists
  STATUS_CREATE_FAILED,     // open new: the file cannot be created
  STATUS_NO_HANDLES,        // the system has no file handle left
  STATUS_READ_FAILED,       // a system read failed
  STATUS_WRITE_FAILED,      // a system write failed (full disk, size limit, closed pipe)
  STATUS_FORMAT_ERROR,      // a format that cannot be carried out
  STATUS_BAD_CHARACTER,     // an input field holds a character that is not allowed
  STATUS_BAD_VALUE,         // an input value that the item's type cannot hold
  STATUS_RECORD_OVERFLOW,   // writing or reading beyond the end of an internal record
  STATUS_INTERRUPTED,       // the user interrupted the run
  STATUS_COPY_REFUSED,      // the system does not copy between these two files
};
const char* status_text(int status);

// One item of a formatted or list-directed read or write: a 32-bit integer, a 32-bit or 64-bit
// real, or a text and its length. Items point at the caller's variables; a read stores into them.
struct Item {
  enum Kind { I32, R32, R64, TEXT } kind;
  void* ptr;
  std::size_t len;  // characters of a text; bytes otherwise
};
inline Item i32(const int32_t& v) { return {Item::I32, const_cast<int32_t*>(&v), 4}; }
inline Item r32(const float& v) { return {Item::R32, const_cast<float*>(&v), 4}; }
inline Item r64(const double& v) { return {Item::R64, const_cast<double*>(&v), 8}; }
inline Item text(std::string_view t) { return {Item::TEXT, const_cast<char*>(t.data()), t.size()}; }
inline Item text(std::span<char> t) { return {Item::TEXT, t.data(), t.size()}; }

using Items = std::initializer_list<Item>;
using Where = std::source_location;

// Hands one finished console record to unit 0 or 6 (carriage control first). Returns a status.
int console_record(int32_t unit, std::string_view record);

// List-directed write on unit 0 or 6: a blank carriage control, then the items with no separator
// (texts whole, trailing blanks included; 32-bit reals in their 15-column form). An item that is
// not the first of its line and would take the line beyond 80 visible columns starts a new record.
// The program keeps no status for these writes: a failure is the run-time error report.
void write_list(int32_t unit, Items items, Where where = Where::current());

// Closes a unit: a console unit last written ends its line, a file unit writes out what it still
// holds and closes its file. Closing a unit that is not connected does nothing. No status: a
// failure is the run-time error report.
void close_unit(int32_t unit, Where where = Where::current());

// Ends the program: closes every connected unit, console units last, and exits with exit_code.
// With exit code 0 a failing close is the run-time error report; otherwise (a fatal stop) the files
// this run created are removed first (records.h) and a failing close is ignored, so the stop keeps
// its own message and status.
[[noreturn]] void stop(int exit_code, Where where = Where::current());

// The run-time error report: removes the files this run created, closes all units (ignoring
// further failures), writes one diagnostic on standard error naming the error, the unit and its
// file where there is one (control bytes of the name shown as "?"), and the place in the program
// (source file and line), and exits with status 4. unit is -1 when the operation had no unit.
[[noreturn]] void runtime_error_report(int status, int32_t unit, Where where);

// Reports a non-zero status of an operation that carries none.
inline void require(int status, int32_t unit, Where where) {
  if (status != STATUS_OK) runtime_error_report(status, unit, where);
}

// Console answer read support for the formatted read on unit 5: one line of standard input, up to
// its line end (the "\n", and a "\r" before it, are dropped); Ctrl-Z (0x1A) marks the end of the
// input. Returns -1 when no character at all remains to be read.
int read_console_line(int32_t unit, std::string& line);

// Opens /dev/null read-only on each of descriptors 0, 1 and 2 that is closed, before anything
// else is opened: no file of the program then takes their place (a fatal message would land in
// the output file), a closed standard input reads as its end, and a write to a closed standard
// output or error still fails.
void open_closed_standard_streams(Where where = Where::current());

// Installs the handlers: SIGINT, SIGTERM and SIGHUP set the interrupt flag (and interrupt a
// blocking call), except those that are ignored when the program starts, which stay ignored;
// SIGPIPE and SIGXFSZ are ignored, so a failed write is a status and never a death by signal.
// Other signals keep their default action.
void install_signal_handlers();

// When one of the signals has come: removes the files this run created, closes all units
// (ignoring failures: the terminal may be gone) and exits with status 1. Called between records,
// before every console transfer and while one waits (a console wait ends at the signal). Only the
// main thread calls it.
void check_interrupt();

// The command tail: the characters after the program name, as a DOS shell passes them: " "
// followed by the arguments joined with single blanks.
void set_command_arguments(int argc, char** argv);
std::string command_tail();

}  // namespace fmtio
