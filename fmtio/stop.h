// The program's own ends of units and of the run, both "without a status": a failure is the
// run-time error report (report.h).
#pragma once

#include <cstdint>

#include "fmtio/exit.h"
#include "fmtio/status.h"

namespace fmtio {

// Closes a unit: a console unit last written ends its line, a file unit writes out what it still
// holds and closes its file. Closing a unit that is not connected does nothing.
void close_unit(int32_t unit, Where where = Where::current());

// Ends the program with exit_code. With EXIT_DONE it closes every connected unit, console units
// last, and a failing close is the run-time error report; otherwise (a fatal stop) it ends as every
// failed run does (ending.h: end_failed_run), so the stop keeps its own message and status.
[[noreturn]] void stop(Exit exit_code, Where where = Where::current());

}  // namespace fmtio
