#include "driver/OERROR.h"

#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/stop.h"

constexpr int EXIT_FATAL = 3;

void OERROR(std::string_view message) {
  fmtio::write_list(fmtio::UNIT_CONSOLE, {fmtio::chars(message)});
  fmtio::stop(EXIT_FATAL);
}
