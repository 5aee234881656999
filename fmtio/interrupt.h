// The interrupt: SIGINT, SIGTERM and SIGHUP end the run, but only where the main thread looks for
// them, so that no record is left half done. The handler only sets a flag (and interrupts a
// blocking call); check_interrupt acts on it between records, before every console transfer and
// while one waits. This unit knows nothing of what a failed run does at its end: the failed end is
// handed to it when the handlers are installed.
#pragma once

#include <pthread.h>

#include <chrono>

namespace fmtio {

// How long the main thread waits for another thread before it looks at the flag again.
constexpr std::chrono::milliseconds INTERRUPT_LATENCY{20};

// Starts a thread running body(arg) with every signal blocked, so that signals reach the main
// thread alone. Returns pthread_create's result.
[[nodiscard]] int start_quiet_thread(pthread_t& thread, void* (*body)(void*), void* arg);

// Installs the handler of the ending signals, except those that are ignored when the program
// starts (nohup, a background job), which stay ignored. failed_end is what an interrupted run
// does before it exits with status 1 (ending.h: end_failed_run, given by startup.h).
void catch_ending_signals(void (*failed_end)());

// When one of the signals has come and the run is not already ending: runs the failed end and
// exits with status 1. Only the main thread calls it.
void check_interrupt();

// The run is ending: a signal from now on changes nothing, and the writes below no longer wait
// once one has come.
void begin_ending();

// Waits until descriptor fd has input (or its end), ending the run when a signal to end it
// arrives.
void wait_for_input(int fd);

// Whether a console write on descriptor fd may go ahead. A signal that ends the run ends it here,
// before the write; a write that blocks (a full pipe) returns at the signal, as no handler
// restarts it. Otherwise as write_allowed.
bool may_write(int fd);

// Whether a write on descriptor fd may go ahead, never acting on a signal itself: not while a
// signal waits for check_interrupt to end the run; once the run is ending after a signal, only when
// the descriptor takes the write at once, so a full pipe that nobody reads cannot hold the end.
// The progress line writes on this: none of its writes can start the end of the run, so the end
// never runs inside one of them.
bool write_allowed(int fd);

}  // namespace fmtio
