/*
 * Writes the message before stopping, since nothing after the stop would run.
 */
#include "driver/OERROR.h"

#include "fmtio/console.h"
#include "fmtio/exit.h"
#include "fmtio/format.h"
#include "fmtio/stop.h"

void OERROR(std::string_view message) {
  fmtio::write_list(fmtio::UNIT_CONSOLE, {fmtio::chars(message)});
  fmtio::stop(fmtio::EXIT_FATAL);
}
