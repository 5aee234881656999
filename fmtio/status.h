// Status of an operation: 0 success, -1 end of file, positive for an error. Operations that the
// program runs "without a status" end the run through the run-time error report (report.h) when
// they fail; they take a Where, the place of their call, so that the report can name it.
#pragma once

#include <cstdint>
#include <source_location>

namespace fmtio {

// Unit numbers run from 0 to MAX_UNIT: a number outside names no unit at all.
constexpr int32_t MAX_UNIT = 32767;

// Positive statuses; the program compares statuses with 0 only, the report names them.
enum Status : int {
  STATUS_OK = 0,
  STATUS_EOF = -1,
  STATUS_BAD_UNIT = 1,      // unit number outside 0..MAX_UNIT, or not a unit this program has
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
  STATUS_COPY_REFUSED,      // the system does not copy between these two files
};
const char* status_text(int status);

// The place in the program of a call. The build maps the source folder's path away
// (-fmacro-prefix-map), so the file name reads "driver/ZORCVT.cpp".
using Where = std::source_location;

}  // namespace fmtio
