// The program's exit statuses, all of them: shells, scripts and batch systems tell the ends of a
// run apart by these numbers alone, so each end has one and keeps it.
#pragma once

namespace fmtio {

enum Exit : int {
  EXIT_DONE = 0,       // the run ended normally, or the 16-bit question was not answered yes
  EXIT_INTERRUPT = 1,  // SIGINT, SIGTERM or SIGHUP ended the run
  EXIT_USAGE = 2,      // the command line is not two file names
  EXIT_FATAL = 3,      // a fatal stop, with its message on standard error
  EXIT_REPORT = 4,     // the run-time error report
};

}  // namespace fmtio
