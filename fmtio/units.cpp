/*
 * Sends each unit number to the record files or the console, and closes them as a set for a good
 * or a failed end.
 */
#include "fmtio/units.h"

#include "fmtio/console.h"
#include "fmtio/records.h"

namespace fmtio {

namespace {

constexpr int32_t FILE_UNITS[] = {UNIT_INPUT, UNIT_OUTPUT};
constexpr int32_t CONSOLE_UNITS[] = {UNIT_CONSOLE, UNIT_STDIN, UNIT_STDOUT};

bool is_file_unit(int32_t unit) { return unit == FILE_UNITS[0] || unit == FILE_UNITS[1]; }

}  // namespace

int close_any_unit(int32_t unit) {
  // Every number that is not a file unit goes to close_console.
  return is_file_unit(unit) ? close_file(unit) : close_console(unit);
}

// A failure does not stop the loop: the remaining units are still closed, and only the first
// failure is kept.
int close_all_units(int32_t& failed_unit) {
  int first = STATUS_OK;
  const auto note = [&](int32_t unit, int status) {
    if (status != STATUS_OK && first == STATUS_OK) {
      first = status;
      failed_unit = unit;
    }
  };
  for (int32_t unit : FILE_UNITS) note(unit, close_file(unit));
  for (int32_t unit : CONSOLE_UNITS) note(unit, close_console(unit));
  return first;
}

// Only the console units are closed here, after the created files are removed.
void abandon_units() {
  remove_created_files();
  // The failed run keeps its own report and status.
  for (int32_t unit : CONSOLE_UNITS) static_cast<void>(close_console(unit));
}

}  // namespace fmtio
