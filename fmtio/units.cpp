#include "fmtio/units.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "fmtio/format.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"
#include "fmtio/text.h"

namespace fmtio {

namespace {

constexpr int32_t MAX_UNIT = 32767;
constexpr int32_t FILE_UNITS[] = {21, 22};
constexpr std::size_t LIST_WIDTH = 80;
constexpr std::size_t ANSWER_KEEP = 256;  // characters kept of an answer line; the rest is skipped
constexpr char END_OF_INPUT = 0x1A;       // Ctrl-Z
constexpr int EXIT_REPORT = 4;
constexpr int EXIT_INTERRUPT = 1;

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

// Set by the handler of the signals that end the run; the main thread acts on it (check_interrupt).
volatile std::sig_atomic_t interrupted = 0;
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
bool reporting = false;  // the run-time error report is under way: no second one
bool ending = false;     // the units are being closed for the end of the run
int saved_argc = 0;
char** saved_argv = nullptr;

ConsoleUnit* console(int32_t unit) {
  for (ConsoleUnit& c : consoles)
    if (c.number == unit) return &c;
  return nullptr;
}

bool is_file_unit(int32_t unit) { return unit == FILE_UNITS[0] || unit == FILE_UNITS[1]; }

bool may_write(int fd);

// Hands the pieces to the descriptor in one system call where the system takes them whole;
// partial writes and interrupted calls are resumed.
int write_all(int fd, iovec* parts, int count) {
  for (int i = 0; i < count; ++i)
    progress_console_write(fd, {static_cast<const char*>(parts[i].iov_base), parts[i].iov_len});
  while (count > 0) {
    if (!may_write(fd)) return STATUS_WRITE_FAILED;
    const ssize_t n = writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return STATUS_WRITE_FAILED;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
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

// Closes a unit and returns the status instead of reporting it.
int close_with_status(int32_t unit) {
  if (is_file_unit(unit)) return close_file(unit);
  ConsoleUnit* c = console(unit);
  if (c == nullptr || !c->connected) return STATUS_OK;
  const bool end_line = c->last_was_write;
  c->connected = false;
  c->last_was_write = false;
  if (!end_line) return STATUS_OK;
  iovec part{const_cast<char*>("\n"), 1};
  return write_all(c->fd, &part, 1);
}

// Closes every unit, files first, and gives the first failure with the unit it happened on.
int close_all(int32_t& failed_unit) {
  int first = STATUS_OK;
  for (int32_t unit : {FILE_UNITS[0], FILE_UNITS[1], UNIT_CONSOLE, UNIT_STDIN, UNIT_STDOUT}) {
    const int status = close_with_status(unit);
    if (status != STATUS_OK && first == STATUS_OK) {
      first = status;
      failed_unit = unit;
    }
  }
  return first;
}

void close_all_ignoring_failures() {
  int32_t ignored = -1;
  static_cast<void>(close_all(ignored));
}

// The source path from the project's folder on: "driver/ZORCVT.cpp" rather than the full path.
std::string_view project_path(std::string_view path) {
  std::size_t best = std::string_view::npos;
  for (std::string_view folder : {"/driver/", "/header/", "/output/", "/data/", "/fmtio/",
                                  "/tests/", "/bench/"}) {
    const std::size_t at = path.rfind(folder);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) best = at;
  }
  return best == std::string_view::npos ? path : path.substr(best + 1);
}

void on_interrupt(int) { interrupted = 1; }

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
  return set;
}

// Waits until the descriptor has input (or its end), ending the run when a signal to end it
// arrives. The flag is tested with those signals blocked and the wait unblocks them atomically,
// so a signal that arrives just before the wait still ends it.
void wait_for_input(int fd) {
  const sigset_t blocked = ending_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  sigset_t during = previous;
  for (int sig : ENDING_SIGNALS) sigdelset(&during, sig);
  pollfd input{fd, POLLIN, 0};
  while (interrupted == 0 && ppoll(&input, 1, nullptr, &during) < 0 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  check_interrupt();
}

// Whether a console write may go ahead. A signal that ends the run ends it here, before the write;
// a write that blocks (a full pipe) returns at the signal, as no handler restarts it. Once the
// units are being closed after a signal nothing may wait: a write goes ahead only when the
// descriptor takes it at once, so a full pipe that nobody reads cannot hold the end.
bool may_write(int fd) {
  check_interrupt();
  if (interrupted == 0) return true;
  pollfd output{fd, POLLOUT, 0};
  return poll(&output, 1, 0) > 0;
}

}  // namespace

const char* status_text(int status) {
  switch (status) {
    case STATUS_OK: return "no error";
    case STATUS_EOF: return "end of input";
    case STATUS_BAD_UNIT: return "no such unit";
    case STATUS_NOT_CONNECTED: return "unit not connected";
    case STATUS_BAD_RECORD: return "record number below 1";
    case STATUS_OPEN_FAILED: return "cannot open the file";
    case STATUS_EXISTS: return "the file exists";
    case STATUS_CREATE_FAILED: return "cannot create the file";
    case STATUS_NO_HANDLES: return "no file handle left";
    case STATUS_READ_FAILED: return "cannot read";
    case STATUS_WRITE_FAILED: return "cannot write";
    case STATUS_FORMAT_ERROR: return "format error";
    case STATUS_BAD_CHARACTER: return "character not allowed in input field";
    case STATUS_BAD_VALUE: return "value out of range";
    case STATUS_RECORD_OVERFLOW: return "record overflow";
    case STATUS_INTERRUPTED: return "interrupted";
    case STATUS_COPY_REFUSED: return "the system does not copy between these files";
    default: return "unknown error";
  }
}

int console_record(int32_t unit, std::string_view record) {
  check_interrupt();
  ConsoleUnit* c = console(unit);
  if (c == nullptr || unit == UNIT_STDIN) return STATUS_BAD_UNIT;
  c->connected = true;
  c->last_was_write = true;
  const std::string_view start = record.empty() ? "\n" : line_start(record.front());
  const std::string_view rest = record.empty() ? record : record.substr(1);
  std::array<iovec, 2> parts{{{const_cast<char*>(start.data()), start.size()},
                              {const_cast<char*>(rest.data()), rest.size()}}};
  return write_all(c->fd, parts.data(), static_cast<int>(parts.size()));
}

void write_list(int32_t unit, Items items, Where where) {
  std::string line = " ";  // the blank carriage control
  std::array<char, 15> real{};
  for (const Item& item : items) {
    std::string_view piece;
    if (item.kind == Item::TEXT) {
      piece = std::string_view(static_cast<const char*>(item.ptr), item.len);
    } else if (item.kind == Item::R32) {
      list_real(*static_cast<const float*>(item.ptr), real);
      piece = std::string_view(real.data(), real.size());
    } else {
      runtime_error_report(STATUS_FORMAT_ERROR, unit, where);
    }
    const std::size_t visible = line.size() - 1;
    if (visible > 0 && visible + piece.size() > LIST_WIDTH) {
      require(console_record(unit, line), unit, where);
      line.resize(1);  // keeps the blank carriage control
    }
    line += piece;
  }
  require(console_record(unit, line), unit, where);
}

void close_unit(int32_t unit, Where where) {
  if (unit < 0 || unit > MAX_UNIT) runtime_error_report(STATUS_BAD_UNIT, unit, where);
  require(close_with_status(unit), unit, where);
}

void stop(int exit_code, Where where) {
  ending = true;
  progress_erase();
  if (exit_code != 0) remove_created_files();
  int32_t failed_unit = -1;
  const int status = close_all(failed_unit);
  if (status != STATUS_OK && exit_code == 0) runtime_error_report(status, failed_unit, where);
  _exit(exit_code);
}

void runtime_error_report(int status, int32_t unit, Where where) {
  if (reporting) _exit(EXIT_REPORT);
  reporting = true;
  ending = true;
  progress_erase();

  std::string message = "ZORCVT: run-time error: ";
  message += status_text(status);
  if (unit >= 0) {
    message += " (unit ";
    message += std::to_string(unit);
    const ConsoleUnit* c = console(unit);
    const std::string_view name = is_file_unit(unit) ? unit_file_name(unit) : "";
    if (c != nullptr) {
      message += ", ";
      message += c->device;
    } else if (!name.empty()) {
      message += ", file ";
      message += without_controls(name);
    }
    message += ")";
  }
  message += " at ";
  message += project_path(where.file_name());
  message += ":";
  message += std::to_string(where.line());
  message += "\n";
  remove_created_files();
  close_all_ignoring_failures();
  iovec part{message.data(), message.size()};
  static_cast<void>(write_all(2, &part, 1));  // nothing is left to report a failure to
  _exit(EXIT_REPORT);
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
    const ssize_t n = read(c->fd, &ch, 1);  // one at a time: nothing beyond the line is taken
    if (n < 0) {
      if (errno == EINTR) continue;
      return STATUS_READ_FAILED;
    }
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

void open_closed_standard_streams(Where where) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, as those below it are open.
    if (open("/dev/null", O_RDONLY | O_NOCTTY) != fd) {
      runtime_error_report(STATUS_OPEN_FAILED, -1, where);
    }
  }
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = ending_signals();
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns, so the flag is seen at once
  for (int sig : ENDING_SIGNALS) {
    struct sigaction before {};
    // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void check_interrupt() {
  if (interrupted == 0 || ending) return;
  ending = true;
  progress_erase();
  remove_created_files();
  close_all_ignoring_failures();
  _exit(EXIT_INTERRUPT);
}

void set_command_arguments(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
}

std::string command_tail() {
  std::string tail = " ";
  for (int i = 1; i < saved_argc; ++i) {
    if (i > 1) tail += ' ';
    tail += saved_argv[i];
  }
  return tail;
}

}  // namespace fmtio
