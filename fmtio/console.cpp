#include "fmtio/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/retry.h"

namespace fmtio {

namespace {

constexpr std::size_t ANSWER_KEEP = 256;  // characters kept of an answer line; the rest is skipped
constexpr char END_OF_INPUT = 0x1A;       // Ctrl-Z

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
    {UNIT_CONSOLE, 2, "standard error", false, false},
    {UNIT_STDIN, 0, "standard input", false, false},
    {UNIT_STDOUT, 1, "standard output", false, false},
}};

ConsoleUnit* console(int32_t unit) {
  for (ConsoleUnit& c : consoles)
    if (c.number == unit) return &c;
  return nullptr;
}

// Hands the bytes to the descriptor in one system call where the system takes them whole;
// partial writes and interrupted calls are resumed.
[[nodiscard]] int write_all(int fd, std::string_view bytes) {
  progress_console_write(fd, bytes);
  while (!bytes.empty()) {
    if (!may_write(fd)) return STATUS_WRITE_FAILED;
    const ssize_t n = retry_interrupted([&] { return write(fd, bytes.data(), bytes.size()); },
                                        [fd] { return may_write(fd); });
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

int console_record(int32_t unit, std::string_view record) {
  check_interrupt();
  ConsoleUnit* c = console(unit);
  if (c == nullptr || unit == UNIT_STDIN) return STATUS_BAD_UNIT;
  c->connected = true;
  c->last_was_write = true;
  // The line start and the text go out together, so that a line never reaches the device in
  // two pieces.
  std::string bytes(record.empty() ? "\n" : line_start(record.front()));
  if (!record.empty()) bytes += record.substr(1);
  return write_all(c->fd, bytes);
}

int read_console_line(int32_t unit, std::string& line) {
  ConsoleUnit* c = console(unit);
  if (c == nullptr || unit != UNIT_STDIN) return STATUS_BAD_UNIT;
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
  if (!end_line) return STATUS_OK;
  return write_all(c->fd, "\n");
}

const char* console_device(int32_t unit) {
  const ConsoleUnit* c = console(unit);
  return c == nullptr ? nullptr : c->device;
}

int write_standard_error(std::string_view text) {
  return write_all(2, text);
}

int write_standard_output(std::string_view text) {
  return write_all(1, text);
}

}  // namespace fmtio
