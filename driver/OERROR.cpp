/*
 * Reports a fatal condition on the console unit, message first and hint after it, then ends the
 * run with the fatal status.
 */
#include "driver/OERROR.h"

#include "fmtio/console.h"
#include "fmtio/exit.h"
#include "fmtio/format.h"
#include "fmtio/stop.h"
#include "fmtio/text.h"

void OERROR(std::string_view message, std::string_view hint) {
  fmtio::write_list(fmtio::UNIT_CONSOLE, {fmtio::chars(message)});
  show_hint(hint);
  // This must not return: callers such as write_output in MDATA.cpp carry straight on after their
  // OERROR calls.
  fmtio::stop(fmtio::EXIT_FATAL);
}

void show_hint(std::string_view hint) {
  if (hint.empty()) return;
  // The blank carriage control starts the line and is not shown.
  const std::string record = fmtio::join({" ZORCVT: ", hint});
  static_cast<void>(fmtio::console_record(fmtio::UNIT_CONSOLE, record, fmtio::Where::current(),
                                          true));
}
