#include "fmtio/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>
#include <string>

#include "fmtio/interrupt.h"
#include "fmtio/retry.h"

namespace fmtio {

int64_t progress_next_tick = std::numeric_limits<int64_t>::max();

namespace {

constexpr int FD = STDERR_FILENO;        // the progress line goes to standard error only
constexpr double QUIET_SECONDS = 1.0;    // a phase shorter than this shows nothing
constexpr double REDRAW_SECONDS = 0.25;  // a few updates a second
constexpr double TICK_SECONDS = 0.05;    // the aim for the work between two clock readings
constexpr double MIN_STEP_BYTES = 1 << 16;
constexpr double MAX_STEP_BYTES = 1 << 24;
constexpr int DEFAULT_WIDTH = 80;

// The terminal on standard error, examined at the first console write or phase.
struct Terminal {
  bool examined = false;
  bool usable = false;       // standard error is a terminal that takes cursor moves
  bool stdout_same = false;  // standard output writes to that terminal as well
  int64_t column = 0;        // the cursor column after the console's writes, on the logical line
};
Terminal terminal;

struct Phase {
  bool active = false;
  std::string name;
  int64_t first = 0;  // the first item
  int64_t total = 0;  // items
  double item_bytes = 1;
  double start = 0;
  double next_draw = 0;
  bool shown = false;
  bool own_line = false;  // the line took the empty line the cursor stood on
  int64_t drawn = 0;      // characters of the line on screen
  int64_t min_step = 1, max_step = 1, step = 1;  // items from one clock reading to the next
};
Phase phase;

double seconds_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool same_terminal(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

void examine_terminal() {
  if (terminal.examined) return;
  terminal.examined = true;
  const char* term = std::getenv("TERM");
  terminal.usable = isatty(FD) == 1 && term != nullptr && *term != '\0' &&
                    std::strcmp(term, "dumb") != 0;
  terminal.stdout_same = terminal.usable && isatty(STDOUT_FILENO) == 1 &&
                         same_terminal(STDOUT_FILENO, FD);
}

bool in_foreground() { return tcgetpgrp(FD) == getpgrp(); }

int width() {
  winsize w{};
  if (ioctl(FD, TIOCGWINSZ, &w) == 0 && w.ws_col > 1) return w.ws_col;
  return DEFAULT_WIDTH;
}

// The progress line is decoration: a write that fails is given up, on purpose, and never reported.
// It waits for the terminal (output stopped by Ctrl-S) only until a signal comes that ends the run,
// and once the run is ending nothing waits. It never ends the run itself: a signal leaves the end
// to the main thread's next check, at most a record away, which erases the line as it finds it.
// Returns false when nothing was written because such a signal waits: the screen is as before.
bool send(std::string_view bytes) {
  bool sent = false;
  while (!bytes.empty()) {
    if (!write_allowed(FD)) return sent;
    const ssize_t n = retry_interrupted([&] { return write(FD, bytes.data(), bytes.size()); },
                                        [] { return write_allowed(FD); });
    if (n < 0 && errno == EINTR) return sent;
    if (n <= 0) return true;
    sent = true;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// "m:ss", or "h:mm:ss" from an hour on.
void clock_text(double seconds, std::span<char, 32> text) {
  const auto s = static_cast<long long>(std::clamp(seconds, 0.0, 359999.0) + 0.5);
  if (s >= 3600) {
    std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text.data(), text.size(), "%lld:%02lld", s / 60, s % 60);
  }
}

// The text of the line, cut to the width.
std::string line_text(int64_t done, double elapsed, int64_t columns) {
  done = std::clamp<int64_t>(done, 0, phase.total);
  const double rate = static_cast<double>(done) / std::max(elapsed, 1e-3);  // items a second
  const int percent =
      phase.total > 0 ? static_cast<int>(100.0 * static_cast<double>(done) / phase.total) : 100;
  const double left = rate > 0 ? static_cast<double>(phase.total - done) / rate : 0;
  std::array<char, 32> left_text{};
  clock_text(left, left_text);
  std::array<char, 128> text{};
  const int n = std::snprintf(text.data(), text.size(), "%-10s %3d%%  %6.0f MiB/s  %s left",
                              phase.name.c_str(), percent,
                              rate * phase.item_bytes / (1024.0 * 1024.0), left_text.data());
  const int shown = std::clamp<int>(n, 0, static_cast<int>(std::min<int64_t>(columns - 1, 127)));
  return std::string(text.data(), static_cast<std::size_t>(shown));
}

// Appends the control sequence ESC [ n code.
void append_control(std::string& bytes, int64_t n, char code) {
  std::array<char, 32> text{};
  const int m =
      std::snprintf(text.data(), text.size(), "\033[%lld%c", static_cast<long long>(n), code);
  bytes.append(text.data(), static_cast<std::size_t>(std::clamp<int>(m, 0, text.size() - 1)));
}

// Clears the rows that the line on screen takes at the terminal's width now, from its start,
// where the cursor waits, and comes back there. That is one row, unless the terminal was made
// narrower and has rewrapped the line into more. (Clearing to the end of the screen instead
// would, on the screen's first row, clear the whole screen, which a terminal may keep in its
// scrollback.)
void clear_rows(std::string& bytes) {
  const int64_t columns = width();
  const int64_t rows = std::max<int64_t>(1, (phase.drawn + columns - 1) / columns);
  bytes += "\r\033[K";
  for (int64_t row = 1; row < rows; ++row) bytes += "\033[B\033[K";
  if (rows > 1) append_control(bytes, rows - 1, 'A');
}

// The column the cursor goes back to, on the row above the line: the end of the last console
// line, which a narrower terminal has rewrapped to its width as well.
int64_t return_column() {
  const int64_t columns = width();
  const int64_t column = terminal.column % columns;
  return column == 0 && terminal.column > 0 ? columns - 1 : column;
}

// Draws the line, or draws it again over itself, and leaves the cursor at its start.
void draw(int64_t done, double elapsed) {
  if (!in_foreground()) {
    progress_erase();  // forgets the line: the shell that took the terminal owns the screen
    return;
  }
  const int64_t columns = width();
  std::string bytes;
  if (phase.shown) {
    clear_rows(bytes);
  } else {
    // A line that fills its last row exactly leaves the cursor waiting to wrap, where no move can
    // bring it back: such a phase shows nothing.
    if (terminal.column > 0 && terminal.column % columns == 0) return;
    phase.own_line = terminal.column == 0;
    bytes.push_back(phase.own_line ? '\r' : '\n');
  }
  const std::string text = line_text(done, elapsed, columns);
  bytes.append(text).append("\033[K\r");
  if (send(bytes)) {
    phase.drawn = static_cast<int64_t>(text.size());
    phase.shown = true;
  }
}

}  // namespace

void progress_begin(std::string_view name, int64_t first, int64_t last, int item_bytes) {
  examine_terminal();
  progress_end();
  if (!terminal.usable) return;
  phase.active = true;
  phase.name = name;
  phase.first = first;
  phase.total = last >= first ? last - first + 1 : 0;
  phase.item_bytes = std::max(item_bytes, 1);
  phase.min_step = std::max<int64_t>(1, static_cast<int64_t>(MIN_STEP_BYTES / phase.item_bytes));
  phase.max_step = std::max<int64_t>(1, static_cast<int64_t>(MAX_STEP_BYTES / phase.item_bytes));
  phase.start = seconds_now();
  phase.next_draw = phase.start + QUIET_SECONDS;
  phase.step = phase.min_step;
  progress_next_tick = first + phase.min_step;
}

void progress_tick(int64_t item) {
  const int64_t done = item - phase.first + 1;
  if (!phase.active) {
    progress_next_tick = std::numeric_limits<int64_t>::max();
    return;
  }
  const double now = seconds_now();
  const double elapsed = now - phase.start;
  if (now >= phase.next_draw) {
    draw(done, elapsed);
    phase.next_draw = now + REDRAW_SECONDS;
  }
  // The step follows the speed, but at most doubles each time: the first readings, a few
  // microseconds into the phase, say little about it.
  const double rate = static_cast<double>(done) / std::max(elapsed, 1e-6);
  const double aim = std::min(rate * TICK_SECONDS, static_cast<double>(phase.max_step));
  phase.step = std::clamp(static_cast<int64_t>(aim), phase.min_step,
                          std::max(phase.min_step, std::min(phase.max_step, 2 * phase.step)));
  progress_next_tick = item + phase.step;
}

void progress_end() {
  progress_erase();
  phase.active = false;
  progress_next_tick = std::numeric_limits<int64_t>::max();
}

void progress_erase() {
  if (!phase.shown) return;
  // After a stop (Ctrl-Z) the shell may have written below the line and now runs the program in
  // the background: the cursor is no longer where the moves assume, so the line is left as it is.
  if (!in_foreground()) {
    phase.shown = false;
    return;
  }
  std::string bytes;
  clear_rows(bytes);
  if (!phase.own_line) {
    bytes += "\033[A";
    append_control(bytes, return_column() + 1, 'G');
  }
  if (send(bytes)) phase.shown = false;
}

void progress_console_write(int fd, std::string_view text) {
  examine_terminal();
  progress_erase();
  if (!terminal.usable || (fd != FD && !(fd == STDOUT_FILENO && terminal.stdout_same))) return;
  // A line end (the terminal's output processing makes it CR LF) or a CR returns to column 0; a
  // form feed moves down and keeps the column.
  const std::size_t last = text.find_last_of("\n\r");
  if (last != std::string_view::npos) {
    terminal.column = 0;
    text.remove_prefix(last + 1);
  }
  terminal.column += static_cast<int64_t>(text.size() - std::ranges::count(text, '\f'));
}

}  // namespace fmtio
