/*
 * Sets up descriptors 0 to 2, the signal dispositions and the gathering of standard output, with
 * runtime_error_report as the way out when a line or descriptor fails.
 */
#include "fmtio/startup.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

#include "fmtio/console.h"
#include "fmtio/ending.h"
#include "fmtio/interrupt.h"
#include "fmtio/report.h"

namespace fmtio {

void open_closed_standard_streams(Where where) {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means closed; an open descriptor is kept as inherited.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, as those below it are open.
    if (open("/dev/null", O_RDONLY | O_NOCTTY) != fd) {
      runtime_error_report(STATUS_OPEN_FAILED, -1, where);
    }
  }
}

void install_signal_handlers() {
  catch_ending_signals(end_failed_run);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void gather_console_lines() { gather_standard_output(runtime_error_report); }

}  // namespace fmtio
