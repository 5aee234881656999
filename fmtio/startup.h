// What the program sets up first, over what the process inherits from whoever started it: the
// standard descriptors and the signal dispositions.
#pragma once

#include "fmtio/status.h"

namespace fmtio {

// Opens /dev/null read-only on each of descriptors 0, 1 and 2 that is closed, before anything
// else is opened: no file of the program then takes their place (a fatal message would land in
// the output file), a closed standard input reads as its end, and a write to a closed standard
// output or error still fails.
void open_closed_standard_streams(Where where = Where::current());

// Installs the handlers: SIGINT, SIGTERM and SIGHUP end the run between records and during a
// console wait, removing the files it created and closing its units, with status 1
// (interrupt.h); those ignored when the program starts stay ignored. SIGPIPE and SIGXFSZ are
// ignored, so a failed write is a status and never a death by signal. Other signals keep their
// default action.
void install_signal_handlers();

// Standard output that goes to a file or pipe hands its lines over in few writes (console.h); a
// line that does not reach its file is the run-time error report at the place of its write.
void gather_console_lines();

}  // namespace fmtio
