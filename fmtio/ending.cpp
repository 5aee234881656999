#include "fmtio/ending.h"

#include "fmtio/console.h"
#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/units.h"

namespace fmtio {

// 1. The run is ending. This comes first, as the later steps write: before it, a console write
//    would act on a waiting signal by starting this end again inside itself, and the erase of the
//    progress line would hold back for that signal. From here a write never waits once a signal
//    has come (it goes ahead only where the descriptor takes it at once), so neither a stopped
//    terminal nor a full pipe holds the end.
// 2. The progress line is erased, before any other byte: it never mixes with what follows.
void begin_end_of_run() {
  begin_ending();
  progress_erase();
}

// 3. The console lines that standard output still gathers go out, before the files go and before
//    whatever this end writes. One that cannot reach its file ends the run with the report of its
//    own write. (The stop with status 0 hands them over with the line end of their unit's close.)
// 4. The units are abandoned.
//
// Nothing waits for the other threads (the workers of a chunked pass, the copy ahead): one may be
// in the middle of a read of the input or a copy, and _exit ends it with the process at once,
// where a join would make the end wait for the reads in flight, on a stalled network file system
// without bound. So the record files stay open as well (closing the input under a reading worker
// is a race), and nothing is lost by it: the output is removed. A successful run joins every
// thread it started.
void end_failed_run() {
  begin_end_of_run();
  flush_console();
  abandon_units();
}

}  // namespace fmtio

