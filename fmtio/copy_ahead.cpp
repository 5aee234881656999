#include "fmtio/copy_ahead.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "fmtio/interrupt.h"
#include "fmtio/records_internal.h"

namespace fmtio {

namespace {

using internal::FileUnit;

// The copy ahead (start_copy). Its thread reads the fields set before it starts and, under the
// lock, copied, ended and stop; running, in and out belong to the main thread.
struct CopyAhead {
  pthread_t thread{};
  bool running = false;  // started and not yet joined
  const FileUnit* in = nullptr;
  FileUnit* out = nullptr;
  int in_fd = -1, out_fd = -1;
  int64_t n_in = 0, n_out = 0, count = 0;
  std::mutex lock;
  std::condition_variable end;
  int64_t copied = 0;  // whole records, in order from n_out
  bool ended = false;
  bool stop = false;
};
CopyAhead ahead;

void* run_copy(void*) {
  // Every signal is blocked on this thread, so no call of it is interrupted.
  std::size_t done = 0;
  static_cast<void>(internal::copy_bytes(
      ahead.in_fd, internal::offset_of(ahead.n_in), ahead.out_fd, internal::offset_of(ahead.n_out),
      static_cast<std::size_t>(ahead.count) * RECORD_BYTES, done, [](std::size_t so_far) {
        const std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.copied = static_cast<int64_t>(so_far / RECORD_BYTES);
        return !ahead.stop;
      }));
  const std::lock_guard<std::mutex> hold(ahead.lock);
  ahead.copied = static_cast<int64_t>(done / RECORD_BYTES);
  ahead.ended = true;
  ahead.end.notify_all();
  return nullptr;
}

// Joins the copy ahead once it has ended (at once when stop, after its current piece) and gives
// what it copied: the output unit's record count takes those records in.
int64_t join_copy(bool stop) {
  {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.stop = ahead.stop || stop;
    ahead.end.wait(hold, [] { return ahead.ended; });
  }
  pthread_join(ahead.thread, nullptr);
  ahead.running = false;
  internal::reaches(*ahead.out, ahead.n_out, ahead.copied);
  return ahead.copied;
}

// Before the file of f is closed (the close hook of the record files): a copy ahead that uses it
// is stopped and joined.
void stop_copy_on(const FileUnit& f) {
  if (ahead.running && (ahead.in == &f || ahead.out == &f)) static_cast<void>(join_copy(true));
}

}  // namespace

int start_copy(int32_t out_unit, int64_t n_out, int32_t in_unit, int64_t n_in, int64_t count) {
  FileUnit *in = nullptr, *out = nullptr;
  if (const int status = internal::units_for_copy(out_unit, n_out, in_unit, n_in, count, out, in);
      status != STATUS_OK)
    return status;
  if (ahead.running) return STATUS_COPY_REFUSED;
  ahead.in = in;
  ahead.out = out;
  ahead.in_fd = internal::descriptor(*in);
  ahead.out_fd = internal::descriptor(*out);
  ahead.n_in = internal::file_record(*in, n_in);
  ahead.n_out = n_out;
  ahead.count = internal::present(*in, n_in, count);
  ahead.copied = 0;
  ahead.ended = ahead.stop = false;
  internal::set_close_hook(stop_copy_on);
  if (start_quiet_thread(ahead.thread, run_copy, nullptr) != 0) return STATUS_COPY_REFUSED;
  ahead.running = true;
  return STATUS_OK;
}

bool wait_copy(std::chrono::milliseconds wait, int64_t& copied) {
  copied = 0;
  if (!ahead.running) return true;
  {
    std::unique_lock<std::mutex> hold(ahead.lock);
    if (!ahead.end.wait_for(hold, wait, [] { return ahead.ended; })) {
      copied = ahead.copied;
      return false;
    }
  }
  copied = join_copy(false);
  return true;
}

bool copy_running() {
  if (!ahead.running) return false;
  const std::lock_guard<std::mutex> hold(ahead.lock);
  return !ahead.ended;
}

}  // namespace fmtio
