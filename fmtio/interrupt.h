// The interrupt: SIGINT, SIGTERM and SIGHUP end the run, but only where the main thread looks for
// them, so that no record is left half done. The handler only sets a flag (and interrupts a
// blocking call); check_interrupt acts on it between records, before every console transfer and
// while one waits.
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
// starts (nohup, a background job), which stay ignored. clean_up is what an interrupted run does
// before it exits with status 1: remove its files and close its units (startup.h gives it).
void catch_ending_signals(void (*clean_up)());

// When one of the signals has come and the run is not already ending: erases the progress line,
// runs clean_up and exits with status 1. Only the main thread calls it.
void check_interrupt();

// The run is ending by another way (stop, the run-time error report): a signal from now on
// changes nothing, and the writes below no longer wait once one has come.
void begin_ending();

// Waits until descriptor fd has input (or its end), ending the run when a signal to end it
// arrives.
void wait_for_input(int fd);

// Whether a console write on descriptor fd may go ahead. A signal that ends the run ends it here,
// before the write; a write that blocks (a full pipe) returns at the signal, as no handler
// restarts it. Once the run is ending after a signal nothing may wait: a write goes ahead only
// when the descriptor takes it at once, so a full pipe that nobody reads cannot hold the end.
bool may_write(int fd);

}  // namespace fmtio
