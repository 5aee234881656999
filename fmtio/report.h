// The run-time error report: the end of a run whose operation failed where the program keeps no
// status.
#pragma once

#include <cstdint>

#include "fmtio/status.h"

namespace fmtio {

// Ends as every failed run does (ending.h): removes the files this run created and closes the
// console units (ignoring further failures). Then writes one diagnostic on standard error naming
// the error, the unit and its file where there is one (control bytes of the name shown as "?"),
// and the place in the program (source file and line), and exits with status 4. unit is -1 when
// the operation had no unit.
[[noreturn]] void runtime_error_report(int status, int32_t unit, Where where);

// Reports a non-zero status of an operation that carries none.
inline void require(int status, int32_t unit, Where where) {
  if (status != STATUS_OK) runtime_error_report(status, unit, where);
}

}  // namespace fmtio
