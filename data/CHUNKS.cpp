#include "data/CHUNKS.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "fmtio/copy_ahead.h"
#include "fmtio/cpus.h"
#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"

namespace chunks {

namespace {

using fmtio::RECORD_BYTES;

// The input records of a chunk, about 270 KiB: a chunk's input and output stay in the cache of
// the core that works it. With many threads the chunks shrink so that all slots fit the arena.
constexpr int64_t CHUNK_RECORDS = 96;
// Every buffer of a pass: the slots' inputs and outputs. Pages the pass does not use are never
// touched, so they cost no memory.
constexpr std::size_t ARENA_BYTES = std::size_t{8} << 20;
alignas(4096) std::array<unsigned char, ARENA_BYTES> arena;

struct Pass {
  Plan plan{};
  void* job = nullptr;
  Work work = nullptr;
  int64_t groups = 0;  // groups of a chunk
  int64_t chunk_count = 0;
  int slots = 1;
  std::array<Chunk, MAX_SLOTS> chunk{};
  std::array<unsigned char*, MAX_SLOTS> input{};  // where a slot's chunk is read to
  std::array<int64_t, MAX_SLOTS> filled{};       // the chunk number a slot holds, once worked

  // Each wait has a condition of its own, so that a change wakes only the thread it concerns.
  std::mutex lock;
  std::condition_variable ready;                          // the awaited chunk is filled
  std::array<std::condition_variable, MAX_SLOTS> freed{};  // the slot's chunk was taken
  int64_t next = 0;      // the next chunk to claim
  int64_t taken = 0;     // chunks the main thread has taken
  int64_t awaited = -1;  // the chunk the main thread waits for
};
Pass pass;

std::size_t slot_of(int64_t c) { return static_cast<std::size_t>(c % pass.slots); }

// Reads chunk c into its slot and works it.
void fill(int64_t c) {
  Chunk& chunk = pass.chunk[slot_of(c)];
  const int64_t records = pass.groups * pass.plan.step;
  chunk.first = pass.plan.first + c * records;
  chunk.records = std::min(records, pass.plan.last - chunk.first + 1);
  const bool holds_last = chunk.first + chunk.records - 1 == pass.plan.last;
  const int64_t per_record = pass.plan.per_record;
  chunk.values = (chunk.records - (holds_last ? 1 : 0)) * per_record +
                 (holds_last ? std::clamp<int64_t>(pass.plan.last_count, 0, per_record) : 0);
  // The status is in got: a chunk that is not read whole fails at its first missing record.
  static_cast<void>(fmtio::read_records(pass.plan.unit, chunk.first, chunk.records,
                                        pass.input[slot_of(c)], chunk.got));
  pass.work(pass.job, chunk);
}

void* worker(void*) {
  std::unique_lock<std::mutex> hold(pass.lock);
  while (pass.next < pass.chunk_count) {
    const int64_t c = pass.next++;
    pass.freed[slot_of(c)].wait(hold, [c] { return c < pass.taken + pass.slots; });
    hold.unlock();
    fill(c);
    hold.lock();
    pass.filled[slot_of(c)] = c;
    if (c == pass.awaited) pass.ready.notify_one();
  }
  return nullptr;
}

// Makes chunk c ready to be taken. While no worker has filled it, the main thread fills the next
// chunk that nobody has claimed and whose slot is free (with no worker, that is chunk c itself),
// or else waits, looking at the interrupt flag meanwhile.
void await(int64_t c) {
  std::unique_lock<std::mutex> hold(pass.lock);
  const std::size_t s = slot_of(c);
  while (pass.filled[s] != c) {
    if (pass.next < pass.chunk_count && pass.next < pass.taken + pass.slots) {
      const int64_t mine = pass.next++;
      hold.unlock();
      fill(mine);
      hold.lock();
      pass.filled[slot_of(mine)] = mine;
      continue;
    }
    pass.awaited = c;
    const bool filled =
        pass.ready.wait_for(hold, fmtio::INTERRUPT_LATENCY, [&] { return pass.filled[s] == c; });
    pass.awaited = -1;
    if (!filled) {
      hold.unlock();
      fmtio::check_interrupt();
      hold.lock();
    }
  }
}

// Hands chunk c's slot back once the chunk is taken.
void release(int64_t c) {
  {
    const std::lock_guard<std::mutex> hold(pass.lock);
    pass.taken = c + 1;
  }
  pass.freed[slot_of(c)].notify_all();
}

// Starts up to count workers. Returns how many started: a thread the system refuses leaves its
// chunks to the others.
int start_workers(int count, std::array<pthread_t, MAX_THREADS>& threads) {
  int started = 0;
  while (started < count && fmtio::start_quiet_thread(threads[static_cast<std::size_t>(started)],
                                                      worker, nullptr) == 0)
    ++started;
  return started;
}

// Lays the slots out in the arena: groups per chunk as CHUNK_RECORDS asks, fewer when the slots
// would not fit.
void lay_out(int slots) {
  const Plan& p = pass.plan;
  const auto group_bytes = static_cast<std::size_t>(p.step + p.outputs) * RECORD_BYTES;
  const auto fit =
      static_cast<int64_t>(ARENA_BYTES / (static_cast<std::size_t>(slots) * group_bytes));
  pass.slots = slots;
  pass.groups = std::clamp<int64_t>(CHUNK_RECORDS / p.step, 1, fit);
  const auto input_bytes = static_cast<std::size_t>(pass.groups * p.step) * RECORD_BYTES;
  const auto slot_bytes = static_cast<std::size_t>(pass.groups) * group_bytes;
  for (int s = 0; s < slots; ++s) {
    Chunk& c = pass.chunk[static_cast<std::size_t>(s)];
    c = Chunk{};
    c.slot = s;
    unsigned char* base = arena.data() + static_cast<std::size_t>(s) * slot_bytes;
    c.input = pass.input[static_cast<std::size_t>(s)] = base;
    c.output = base + input_bytes;
    pass.filled[static_cast<std::size_t>(s)] = -1;
  }
  const int64_t records = std::max<int64_t>(p.last - p.first + 1, 0);
  const int64_t per_chunk = pass.groups * p.step;
  pass.chunk_count = (records + per_chunk - 1) / per_chunk;
}

// A whole number from 1 to MAX_THREADS, or 0.
int threads_asked(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
    if (n > MAX_THREADS) return 0;
  }
  return n;
}

}  // namespace

int thread_count() {
  const int asked = threads_asked(std::getenv("ZORCVT_THREADS"));
  return asked > 0 ? asked : std::min(fmtio::cpus_allowed(), DEFAULT_THREADS);
}

void run(const Plan& plan, void* job, Work work, Take take) {
  pass.plan = plan;
  pass.job = job;
  pass.work = work;
  lay_out(1);
  // No more workers than chunks beyond the first: the main thread waits for the first anyway. A
  // copy ahead running beside the pass (copy_ahead.h) is one of the threads.
  const int others = fmtio::copy_running() ? 1 : 0;
  const int wanted = static_cast<int>(
      std::clamp<int64_t>(pass.chunk_count - 1, 0, thread_count() - 1 - others));
  // Two slots for each thread: while the main thread writes one chunk, every thread can be
  // working another and have one ready.
  if (wanted > 0) lay_out(std::min(2 * (wanted + 1), MAX_SLOTS));
  pass.next = pass.taken = 0;
  pass.awaited = -1;

  std::array<pthread_t, MAX_THREADS> threads;
  const int workers = start_workers(wanted, threads);
  for (int64_t c = 0; c < pass.chunk_count; ++c) {
    fmtio::check_interrupt();
    await(c);
    Chunk& chunk = pass.chunk[slot_of(c)];
    take(job, chunk);
    fmtio::progress_advance(chunk.first + chunk.records - 1);
    release(c);
  }
  for (int w = 0; w < workers; ++w) pthread_join(threads[static_cast<std::size_t>(w)], nullptr);
}

}  // namespace chunks
