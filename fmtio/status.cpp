/*
 * Turns a status number into the fixed wording that runtime_error_report puts into its message.
 */
#include "fmtio/status.h"

namespace fmtio {

// Gives string literals, so the pointer stays valid for the whole run and the caller frees
// nothing.
const char* status_text(int status) {
  switch (status) {
    case STATUS_OK: return "no error";
    case STATUS_EOF: return "end of input";
    case STATUS_BAD_UNIT: return "no such unit";
    case STATUS_NOT_CONNECTED: return "unit not connected";
    case STATUS_BAD_RECORD: return "record number below 1";
    case STATUS_OPEN_FAILED: return "cannot open the file";
    case STATUS_EXISTS: return "the file exists";
    case STATUS_CREATE_FAILED: return "cannot create the file";
    case STATUS_NO_HANDLES: return "no file handle left";
    case STATUS_READ_FAILED: return "cannot read";
    case STATUS_WRITE_FAILED: return "cannot write";
    case STATUS_FORMAT_ERROR: return "format error";
    case STATUS_BAD_CHARACTER: return "character not allowed in input field";
    case STATUS_BAD_VALUE: return "value out of range";
    case STATUS_RECORD_OVERFLOW: return "record overflow";
    case STATUS_COPY_REFUSED: return "the system does not copy between these files";
    // The parameter is a plain int, so a number without an enumerator, such as 15, ends here and
    // the result is never null.
    default: return "unknown error";
  }
}

}  // namespace fmtio
