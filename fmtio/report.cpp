#include "fmtio/report.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "fmtio/console.h"
#include "fmtio/ending.h"
#include "fmtio/exit.h"
#include "fmtio/records.h"
#include "fmtio/text.h"

namespace fmtio {

namespace {

bool reporting = false;  // the run-time error report is under way: no second one

}  // namespace

void runtime_error_report(int status, int32_t unit, Where where) {
  if (reporting) _exit(EXIT_REPORT);
  // The run is ending first (ending.h), so that a signal waiting now does not start an end of its
  // own inside the flush below. A console line still gathered was written before this failure:
  // when it cannot reach its file the report is that line's. It goes out here, before the report
  // claims the end, as the flush of the failed end would come too late to report it.
  begin_end_of_run();
  flush_console();
  reporting = true;

  std::string message = "ZORCVT: run-time error: ";
  message += status_text(status);
  if (unit >= 0) {
    message += " (unit ";
    message += std::to_string(unit);
    const char* device = console_device(unit);
    const std::string_view name = unit_file_name(unit);
    if (device != nullptr) {
      message += ", ";
      message += device;
    } else if (!name.empty()) {
      message += ", file ";
      message += without_controls(name);
    }
    message += ")";
  }
  message += " at ";
  message += where.file_name();
  message += ":";
  message += std::to_string(where.line());
  message += "\n";
  end_failed_run();
  static_cast<void>(write_standard_error(message));  // nothing is left to report a failure to
  _exit(EXIT_REPORT);
}

}  // namespace fmtio
