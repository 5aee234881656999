// Progress of a long phase on the terminal: one line on standard error that shows the phase, the
// share done, the speed and the time left ("Scanning    45%     812 MiB/s  0:03 left"). It is
// shown only while standard error is a terminal (not "dumb") and the program is in that terminal's
// foreground process group, from about a second after the phase began, a few times a second.
// Otherwise nothing at all is written, so logs, pipes and files get the same bytes as ever.
//
// The console sends each record's line end before its text, so during a phase the cursor waits at
// the end of the last line. The progress line goes below it ("\n", then the text), and the cursor
// waits at the line's start (CR), where it stays when the terminal is made narrower and rewraps the
// line into more rows. The line is erased by clearing each row it takes at the width of the moment
// and moving the cursor back up one row to its column (CR, ESC [K, ESC [A, ESC [nG; ESC [B and
// ESC [K again for each further row, and back up, when the line was rewrapped). These moves are
// relative, so the erase is right even when that "\n" scrolled the screen, and the
// program's own next line end would have scrolled it just the same. When the cursor stands at the
// start of an empty line the progress line takes that line itself and the erase only clears it, so
// no scroll is added when standard output goes elsewhere. The column is known because every console
// write passes through progress_console_write, which also erases the line first: the line never
// mixes with the program's own output, the fatal messages and the run-time error report included.
//
// The calls belong to the thread that runs the data loop; progress_advance costs a comparison
// until a clock reading is due.
#pragma once

#include <cstdint>
#include <string_view>

namespace fmtio {

// Starts a phase over the items first .. last (records, say) of item_bytes bytes each.
void progress_begin(std::string_view phase, int64_t first, int64_t last, int item_bytes);

// The items of the phase up to this one are done.
void progress_tick(int64_t item);
extern int64_t progress_next_tick;  // the item at which progress_tick is next due
inline void progress_advance(int64_t item) {
  if (item >= progress_next_tick) progress_tick(item);
}

// Ends the phase: the line, when shown, is erased.
void progress_end();

// Erases the line when it is shown; the console units call it before every write to standard
// output or standard error and at every end of the run.
void progress_erase();

// The console units report each write to descriptor fd (1 or 2) here before making it: the line is
// erased, and the text moves the cursor column that the erase returns to.
void progress_console_write(int fd, std::string_view text);

}  // namespace fmtio
