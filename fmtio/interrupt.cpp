#include "fmtio/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cassert>
#include <csignal>

#include "fmtio/exit.h"
#include "fmtio/retry.h"

namespace fmtio {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Set by the handler of the signals that end the run; the main thread acts on it (check_interrupt).
volatile std::sig_atomic_t interrupted = 0;
bool ending = false;  // the run is ending (begin_ending)
void (*interrupted_end)() = nullptr;

void on_interrupt(int) { interrupted = 1; }

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
  return set;
}

}  // namespace

void catch_ending_signals(void (*failed_end)()) {
  assert(failed_end != nullptr && "check_interrupt runs it once a signal has come");
  interrupted_end = failed_end;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = ending_signals();
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns, so the flag is seen at once
  for (int sig : ENDING_SIGNALS) {
    // Neither call can fail: each names a signal that exists and may be caught.
    struct sigaction before {};
    static_cast<void>(sigaction(sig, nullptr, &before));
    if (before.sa_handler == SIG_IGN) continue;
    static_cast<void>(sigaction(sig, &action, nullptr));
  }
}

// The flag is set only by the handler, which catch_ending_signals installs once interrupted_end
// is set.
void check_interrupt() {
  if (interrupted == 0 || ending) return;
  interrupted_end();
  _exit(EXIT_INTERRUPT);
}

void begin_ending() { ending = true; }

int start_quiet_thread(pthread_t& thread, void* (*body)(void*), void* arg) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int result = pthread_create(&thread, nullptr, body, arg);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// The flag is tested with the ending signals blocked and the wait unblocks them atomically, so a
// signal that arrives just before the wait still ends it.
void wait_for_input(int fd) {
  const sigset_t blocked = ending_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  sigset_t during = previous;
  for (int sig : ENDING_SIGNALS) sigdelset(&during, sig);
  pollfd input{fd, POLLIN, 0};
  if (interrupted == 0) {
    // A wait that fails leaves the failure to the read that follows it.
    static_cast<void>(retry_interrupted([&] { return ppoll(&input, 1, nullptr, &during); },
                                        [] { return interrupted == 0; }));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  check_interrupt();
}

bool may_write(int fd) {
  check_interrupt();
  return write_allowed(fd);
}

bool write_allowed(int fd) {
  if (interrupted == 0) return true;
  if (!ending) return false;
  pollfd output{fd, POLLOUT, 0};
  return poll(&output, 1, 0) > 0;
}

}  // namespace fmtio
