/*
 * Closes one unit or ends the run, passing a failed close on with the caller's place.
 */
#include "fmtio/stop.h"

#include <unistd.h>

#include "fmtio/ending.h"
#include "fmtio/report.h"
#include "fmtio/units.h"

namespace fmtio {

void close_unit(int32_t unit, Where where) {
  // The range is checked here because close_any_unit gives status 0 for a number it does not know.
  if (unit < 0 || unit > MAX_UNIT) runtime_error_report(STATUS_BAD_UNIT, unit, where);
  require(close_any_unit(unit), unit, where);
}

void stop(Exit exit_code, Where where) {
  if (exit_code != EXIT_DONE) {
    end_failed_run();
    _exit(exit_code);
  }
  begin_end_of_run();
  int32_t failed_unit = -1;
  const int status = close_all_units(failed_unit);
  if (status != STATUS_OK) runtime_error_report(status, failed_unit, where);
  _exit(EXIT_DONE);
}

}  // namespace fmtio
