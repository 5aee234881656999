#include "fmtio/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>

#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/retry.h"

namespace fmtio {

namespace {

constexpr std::size_t ANSWER_KEEP = 256;  // characters kept of an answer line; the rest is skipped
constexpr char END_OF_INPUT = 0x1A;       // Ctrl-Z
constexpr std::size_t GATHER_BYTES = 16384;  // a run's whole console output, for most images
constexpr std::size_t GATHER_RECORDS = 512;

// A console unit: connected on first use, and its last operation decides whether its close ends
// a line.
struct ConsoleUnit {
  int32_t number;
  int fd;
  const char* device;
  bool connected;
  bool last_was_write;
};
std::array<ConsoleUnit, 3> consoles = {{
    {UNIT_CONSOLE, STDERR_FILENO, "standard error", false, false},
    {UNIT_STDIN, STDIN_FILENO, "standard input", false, false},
    {UNIT_STDOUT, STDOUT_FILENO, "standard output", false, false},
}};

ConsoleUnit* console(int32_t unit) {
  for (ConsoleUnit& c : consoles)
    if (c.number == unit) return &c;
  return nullptr;
}

// What the failure of a gathered record's write does.
enum class Lost : uint8_t {
  REPORT,  // ends the run at the record's place
  PASS,    // its caller kept the status: the write goes on with the next record
  RETURN,  // the status goes back to the caller of the flush (the line end of a close)
};

struct Gathered {
  std::size_t end;  // where its bytes end in the buffer
  int32_t unit;
  Where where;
  Lost lost;
};

// One write of what the descriptor takes of bytes, resumed when interrupted; -1 when it fails,
// with refused set when it was held back because the run is ending (interrupt.h: may_write).
ssize_t write_some(int fd, std::string_view bytes, bool& refused) {
  refused = !may_write(fd);
  if (refused) return -1;
  return retry_interrupted([&] { return write(fd, bytes.data(), bytes.size()); }, [&] {
    refused = !may_write(fd);
    return !refused;
  });
}

// The records of standard output waiting for their write. sent moves as the system takes bytes,
// so that a flush interrupted by the end of the run is resumed, not repeated, by the flush of
// that end.
struct Gathering {
  LostRecord lost = nullptr;  // set: standard output gathers
  std::array<char, GATHER_BYTES> bytes;
  std::array<Gathered, GATHER_RECORDS> records;
  std::size_t used = 0, count = 0, sent = 0;
};
Gathering gathering;

bool quiet = false;  // unit 6 writes nothing (quiet_standard_output)

bool gathers(const ConsoleUnit& c) {
  return c.number == UNIT_STDOUT && gathering.lost != nullptr;
}

void clear_gathered() { gathering.used = gathering.count = gathering.sent = 0; }

// The first gathered record that the system has not taken whole.
const Gathered& first_unsent() {
  std::size_t k = 0;
  while (gathering.records[k].end <= gathering.sent) ++k;
  return gathering.records[k];
}

// Hands the gathered records to standard output. A write that fails loses the first record not
// taken whole, and the write goes on after it where that record's caller would have gone on.
// Once the run is ending after a signal, a descriptor that would block takes nothing more (the
// end is not held, as for any console write). Returns the status of a lost RETURN record.
[[nodiscard]] int flush_gathered() {
  const int fd = console(UNIT_STDOUT)->fd;
  Gathering& g = gathering;
  while (g.sent < g.used) {
    const std::string_view rest(g.bytes.data() + g.sent, g.used - g.sent);
    progress_console_write(fd, rest);
    bool refused = false;
    const ssize_t n = write_some(fd, rest, refused);
    if (n >= 0) {
      g.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (refused) break;
    const Gathered lost = first_unsent();
    g.sent = lost.end;
    if (lost.lost == Lost::PASS) continue;
    clear_gathered();
    if (lost.lost == Lost::REPORT) g.lost(STATUS_WRITE_FAILED, lost.unit, lost.where);
    return STATUS_WRITE_FAILED;
  }
  const bool whole = g.sent == g.used;
  clear_gathered();
  return whole ? STATUS_OK : STATUS_WRITE_FAILED;
}

// Adds a record to the buffer, which first goes out when the record does not fit.
void gather(int32_t unit, std::string_view start, std::string_view text, Where where, Lost lost) {
  Gathering& g = gathering;
  if (g.used + start.size() + text.size() > GATHER_BYTES || g.count == GATHER_RECORDS)
    flush_console();
  std::memcpy(g.bytes.data() + g.used, start.data(), start.size());
  g.used += start.size();
  std::memcpy(g.bytes.data() + g.used, text.data(), text.size());
  g.used += text.size();
  g.records[g.count++] = {g.used, unit, where, lost};
}

// Hands the bytes to the descriptor in one system call where the system takes them whole;
// partial writes and interrupted calls are resumed. What standard output has gathered goes first.
[[nodiscard]] int write_all(int fd, std::string_view bytes) {
  flush_console();
  progress_console_write(fd, bytes);
  while (!bytes.empty()) {
    bool refused = false;
    const ssize_t n = write_some(fd, bytes, refused);
    if (n < 0) return STATUS_WRITE_FAILED;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return STATUS_OK;
}

// What the carriage-control character sends before the rest of its record.
std::string_view line_start(char control) {
  switch (control) {
    case '0': return "\n\n";
    case '1': return "\n\f";
    case '+': return "\r";
    case '&': return "";
    default: break;
  }
  if (control >= '2' && control <= '9') {
    static constexpr char lines[] = "\n\n\n\n\n\n\n\n\n\n";
    return std::string_view(lines, static_cast<std::size_t>(control - '0') + 1);
  }
  return "\n";
}

// A terminal that hangs up (its window closed) reads as the end of input at once, before the
// SIGHUP that the shell passes on arrives: it is told by the hangup that poll reports on a
// character device, which a pipe's or /dev/null's end of input never is.
bool hung_up(int fd) {
  struct stat st {};
  pollfd p{fd, POLLIN, 0};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && poll(&p, 1, 0) > 0 &&
         (p.revents & POLLHUP) != 0;
}

}  // namespace

int console_record(int32_t unit, std::string_view record, Where where, bool status_kept) {
  check_interrupt();
  ConsoleUnit* c = console(unit);
  if (c == nullptr || unit == UNIT_STDIN) return STATUS_BAD_UNIT;
  if (unit == UNIT_STDOUT && quiet) return STATUS_OK;  // never connected: its close sends nothing
  c->connected = true;
  c->last_was_write = true;
  const std::string_view start = record.empty() ? "\n" : line_start(record.front());
  const std::string_view text = record.empty() ? record : record.substr(1);
  if (gathers(*c) && start.size() + text.size() <= GATHER_BYTES) {
    gather(unit, start, text, where, status_kept ? Lost::PASS : Lost::REPORT);
    return STATUS_OK;
  }
  // The line start and the text go out together, so that a line never reaches the device in
  // two pieces.
  std::string bytes(start);
  bytes += text;
  return write_all(c->fd, bytes);
}

void gather_standard_output(LostRecord lost) {
  if (isatty(console(UNIT_STDOUT)->fd) == 0) gathering.lost = lost;
}

void quiet_standard_output() { quiet = true; }
bool standard_output_quiet() { return quiet; }

// Only a close gathers a RETURN record, and it flushes at once: any other flush gives no status.
void flush_console() { static_cast<void>(flush_gathered()); }

int read_console_line(int32_t unit, std::string& line) {
  ConsoleUnit* c = console(unit);
  if (c == nullptr || unit != UNIT_STDIN) return STATUS_BAD_UNIT;
  flush_console();
  c->connected = true;
  c->last_was_write = false;
  line.clear();
  bool any = false;  // a character, a line end included, was read
  for (;;) {
    wait_for_input(c->fd);
    char ch = 0;
    // One at a time: nothing beyond the line is taken.
    const ssize_t n = retry_interrupted([&] { return read(c->fd, &ch, 1); }, [c] {
      wait_for_input(c->fd);
      return true;
    });
    if (n < 0) return STATUS_READ_FAILED;
    // A hangup ends the run as the signal does, unless that signal is ignored (nohup).
    if (n == 0 && hung_up(c->fd)) static_cast<void>(std::raise(SIGHUP));
    if (n == 0 || ch == END_OF_INPUT) break;
    any = true;
    if (ch == '\n') break;
    if (line.size() < ANSWER_KEEP) line.push_back(ch);
  }
  check_interrupt();
  if (!any) return STATUS_EOF;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return STATUS_OK;
}

int close_console(int32_t unit) {
  ConsoleUnit* c = console(unit);
  if (c == nullptr || !c->connected) return STATUS_OK;
  const bool end_line = c->last_was_write;
  c->connected = false;
  c->last_was_write = false;
  if (!gathers(*c)) return end_line ? write_all(c->fd, "\n") : STATUS_OK;
  if (end_line) gather(unit, "\n", "", Where::current(), Lost::RETURN);
  return flush_gathered();
}

const char* console_device(int32_t unit) {
  const ConsoleUnit* c = console(unit);
  return c == nullptr ? nullptr : c->device;
}

int write_standard_error(std::string_view text) {
  return write_all(STDERR_FILENO, text);
}

int write_standard_output(std::string_view text) {
  return write_all(STDOUT_FILENO, text);
}

}  // namespace fmtio
