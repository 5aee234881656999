// The end of the run: the one sequence that every end goes through, so that its order is written
// once. The interrupt (status 1, through the handler that startup.h installs), a fatal stop
// (status 3) and the run-time error report (status 4) end a failed run here before they exit; the
// stop with status 0 begins its end here and then closes every unit.
#pragma once

namespace fmtio {

// Every end of the run begins here: the run is ending (a signal changes nothing from now on), then
// the progress line is erased.
void begin_end_of_run();

// The end of a failed run, before its exit: begin_end_of_run, then the console lines gathered so
// far go out (console.h), the files this run created are removed and the console units closed,
// ignoring failures (units.h: abandon_units). Worker threads are left running and the record files
// open until the process ends (ending.cpp says why).
void end_failed_run();

}  // namespace fmtio
