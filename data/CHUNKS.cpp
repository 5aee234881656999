#include "data/CHUNKS.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "fmtio/copy_ahead.h"
#include "fmtio/cpus.h"
#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"
#include "fmtio/text.h"

namespace chunks {

namespace {

using fmtio::RECORD_BYTES;

// The input records of a chunk, about 270 KiB: a chunk's input and output stay in the cache of
// the core that works it. Where not even two takes would fit the arena, the chunks shrink.
constexpr int64_t CHUNK_RECORDS = 96;
// Every buffer of a pass: the slots, and in a writing pass each reading thread's input. Pages the
// pass does not use are never touched, so they cost no memory.
constexpr std::size_t ARENA_BYTES = std::size_t{8} << 20;
alignas(4096) std::array<unsigned char, ARENA_BYTES> arena;
// Takes whose chunks the slots of a pass with workers hold at once: while the main thread takes
// one, the workers fill the next and have room beyond it.
constexpr int64_t TAKES_IN_FLIGHT = 3;

struct Pass {
  Plan plan{};
  void* job = nullptr;
  Work work = nullptr;
  bool writing = false;  // the chunks have an output area: the main thread fills only chunks
                         // of the take it waits for
  int main_reader = 0;   // the main thread's input buffer, after the workers'
  int64_t groups = 0;    // groups of a chunk
  int64_t chunk_count = 0;
  int slots = 1;
  int64_t per_take = 1;  // chunks of a take (fewer at the end)
  std::array<Chunk, MAX_SLOTS> chunk{};
  std::array<unsigned char*, MAX_SLOTS> input{};  // where a slot's chunk is read to
  std::array<unsigned char*, MAX_THREADS> own{};  // in a writing pass, each reading thread's
  std::array<int64_t, MAX_SLOTS> filled{};        // the chunk number a slot holds, once worked

  // Each wait has a condition of its own, so that a change wakes only the thread it concerns.
  std::mutex lock;
  std::condition_variable ready;                          // the awaited chunk is filled
  std::array<std::condition_variable, MAX_SLOTS> freed{};  // the take from the slot on was taken
  int64_t next = 0;      // the next chunk to claim
  int64_t taken = 0;     // chunks the main thread has taken
  int64_t awaited = -1;  // the chunk the main thread waits for
};
Pass pass;

std::size_t slot_of(int64_t c) { return static_cast<std::size_t>(c % pass.slots); }

// What a worker that claimed chunk c waits on while the chunk's slot is not free: the condition of
// the take that holds the chunk before it in the slot, which that take's end signals once for all
// the workers that wait for its slots.
std::condition_variable& freed_for(int64_t c) {
  const int64_t before = std::max<int64_t>(c - pass.slots, 0);
  return pass.freed[slot_of(before - before % pass.per_take)];
}

// Reads chunk c and works it, on reading thread r (the main thread comes after the workers).
void fill(int64_t c, int r) {
  Chunk& chunk = pass.chunk[slot_of(c)];
  const int64_t records = pass.groups * pass.plan.step;
  chunk.first = pass.plan.first + c * records;
  chunk.records = std::min(records, pass.plan.last - chunk.first + 1);
  const bool holds_last = chunk.first + chunk.records - 1 == pass.plan.last;
  const int64_t per_record = pass.plan.per_record;
  chunk.values = (chunk.records - (holds_last ? 1 : 0)) * per_record +
                 (holds_last ? std::clamp<int64_t>(pass.plan.last_count, 0, per_record) : 0);
  // Records the unit holds already, read ahead with the header (a small file whole), are worked
  // where they lie: no read, and no buffer pages touched for them.
  const unsigned char* held = nullptr;
  if (fmtio::lend_records(pass.plan.unit, chunk.first, chunk.records, held)) {
    chunk.input = held;
    chunk.got = chunk.records;
  } else {
    unsigned char* into =
        pass.writing ? pass.own[static_cast<std::size_t>(r)] : pass.input[slot_of(c)];
    chunk.input = into;
    // The status is in got: a chunk that is not read whole fails at its first missing record.
    static_cast<void>(
        fmtio::read_records(pass.plan.unit, chunk.first, chunk.records, into, chunk.got));
  }
  pass.work(pass.job, chunk);
}

void* worker(void* reader) {
  const auto r = static_cast<int>(reinterpret_cast<std::intptr_t>(reader));
  std::unique_lock<std::mutex> hold(pass.lock);
  while (pass.next < pass.chunk_count) {
    const int64_t c = pass.next++;
    freed_for(c).wait(hold, [c] { return c < pass.taken + pass.slots; });
    hold.unlock();
    fill(c, r);
    hold.lock();
    pass.filled[slot_of(c)] = c;
    if (c == pass.awaited) pass.ready.notify_one();
  }
  return nullptr;
}

// Makes chunk c ready to be taken. While no worker has filled it, the main thread fills the next
// chunk that nobody has claimed, if its slot is free and it comes no later than chunk last;
// otherwise it waits, looking at the interrupt flag meanwhile.
void await(int64_t c, int64_t last) {
  std::unique_lock<std::mutex> hold(pass.lock);
  const std::size_t s = slot_of(c);
  while (pass.filled[s] != c) {
    if (pass.next <= last && pass.next < pass.chunk_count && pass.next < pass.taken + pass.slots) {
      const int64_t mine = pass.next++;
      hold.unlock();
      fill(mine, pass.main_reader);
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

// Hands the slots of the take of chunks first .. first+count-1 back, waking the workers that
// wait for them all at once.
void release(int64_t first, int64_t count) {
  {
    const std::lock_guard<std::mutex> hold(pass.lock);
    pass.taken = first + count;
  }
  pass.freed[slot_of(first)].notify_all();
}

// Starts up to count workers. Returns how many started: a thread the system refuses leaves its
// chunks to the others.
int start_workers(int count, std::array<pthread_t, MAX_THREADS>& threads) {
  int started = 0;
  while (started < count && fmtio::start_quiet_thread(
                                threads[static_cast<std::size_t>(started)], worker,
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(started))) == 0)
    ++started;
  return started;
}

// Lays a pass with this many workers out in the arena. A slot holds what take gets of a chunk:
// its output area in a writing pass, its input records otherwise; a writing pass's reading
// threads each have an input buffer besides. A writing pass's take holds chunks enough for
// TAKE_BYTES, any other take one chunk. Without workers the slots hold one take; with workers
// they are asked for two slots for each thread, and in a writing pass for TAKES_IN_FLIGHT takes,
// and get what the arena holds of that, never fewer than two takes. The groups of a chunk are as
// CHUNK_RECORDS asks, fewer only where not even two takes would fit (one group always fits, at
// worst with smaller takes).
void lay_out(int workers) {
  const Plan& p = pass.plan;
  const std::size_t input_group = static_cast<std::size_t>(p.step) * RECORD_BYTES;
  const std::size_t slot_group =
      pass.writing ? static_cast<std::size_t>(p.outputs) * RECORD_BYTES : input_group;
  const auto readers = static_cast<std::size_t>(pass.writing ? workers + 1 : 0);
  const int64_t takes = workers == 0 ? 1 : 2;  // the least the slots hold
  // A group is at most 4 input records and 2 output records (BITPIX -64 and 8, PIXEL.h). One group
  // for each reading thread then leaves the arena room for hundreds of slots: the loop ends with
  // at least takes slots, and only per_take may need cutting to what they hold.
  assert(p.step >= 1 && p.step <= 4 && p.outputs <= 2);
  int64_t groups = CHUNK_RECORDS / p.step;
  int64_t per_take = 1;
  int64_t slots = 1;
  for (;; --groups) {
    const auto g = static_cast<std::size_t>(groups);
    per_take = pass.writing
                   ? static_cast<int64_t>((TAKE_BYTES + g * slot_group - 1) / (g * slot_group))
                   : 1;
    slots = workers == 0 ? per_take
                         : std::max<int64_t>(2 * (workers + 1),
                                             pass.writing ? TAKES_IN_FLIGHT * per_take : 0);
    const auto room =
        (ARENA_BYTES - std::min(ARENA_BYTES, readers * g * input_group)) / (g * slot_group);
    slots = std::min({slots, static_cast<int64_t>(MAX_SLOTS), static_cast<int64_t>(room)});
    if (slots >= takes * per_take || groups == 1) break;
  }
  assert(slots >= takes);
  per_take = std::min(per_take, slots / takes);

  pass.groups = groups;
  pass.slots = static_cast<int>(slots);
  pass.per_take = per_take;
  const auto input_bytes = static_cast<std::size_t>(groups) * input_group;
  const auto slot_bytes = static_cast<std::size_t>(groups) * slot_group;
  for (std::size_t r = 0; r < readers; ++r) pass.own[r] = arena.data() + r * input_bytes;
  unsigned char* const slots_base = arena.data() + readers * input_bytes;
  for (std::size_t s = 0; s < static_cast<std::size_t>(slots); ++s) {
    Chunk& c = pass.chunk[s];
    c = Chunk{};
    c.slot = static_cast<int>(s);
    unsigned char* base = slots_base + s * slot_bytes;
    pass.input[s] = base;
    c.output = pass.writing ? base : base + input_bytes;
    pass.filled[s] = -1;
  }
  const int64_t records = std::max<int64_t>(p.last - p.first + 1, 0);
  const int64_t per_chunk = groups * p.step;
  pass.chunk_count = (records + per_chunk - 1) / per_chunk;
}

// A whole number from 1 to MAX_THREADS, or 0.
int threads_asked(const char* text) {
  int64_t n = 0;
  if (text == nullptr || fmtio::parse_digits(text, n) != fmtio::Digits::VALUE || n > MAX_THREADS)
    return 0;
  return static_cast<int>(n);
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
  pass.writing = plan.outputs > 0;
  lay_out(0);
  // No more workers than chunks beyond the first: a pass of one chunk is not worth a thread. A
  // copy ahead running beside the pass (copy_ahead.h) is one of the threads; it was started for a
  // count of two or more, but the affinity may have narrowed since, so none may be spare.
  const int others = fmtio::copy_running() ? 1 : 0;
  const int spare = std::max(thread_count() - 1 - others, 0);
  const int wanted = static_cast<int>(std::clamp<int64_t>(pass.chunk_count - 1, 0, spare));
  if (wanted > 0) lay_out(wanted);
  pass.next = pass.taken = 0;
  pass.awaited = -1;

  std::array<pthread_t, MAX_THREADS> threads;
  const int workers = start_workers(wanted, threads);
  pass.main_reader = workers;
  std::array<Chunk*, MAX_SLOTS> run{};
  for (int64_t c = 0; c < pass.chunk_count; c += pass.per_take) {
    fmtio::check_interrupt();
    const int64_t count = std::min(pass.per_take, pass.chunk_count - c);
    // The last chunk first: the workers fill a take's chunks about in order, so this one wait
    // mostly finds the others ready. A writing pass's main thread works only chunks of the take
    // itself, which the take waits for anyway: a chunk beyond it would delay the write.
    const int64_t steal_to = pass.writing ? c + count - 1 : pass.chunk_count;
    for (int64_t j = c + count - 1; j >= c; --j) await(j, steal_to);
    for (int64_t j = 0; j < count; ++j)
      run[static_cast<std::size_t>(j)] = &pass.chunk[slot_of(c + j)];
    take(job, Chunks(run.data(), static_cast<std::size_t>(count)));
    const Chunk& last = *run[static_cast<std::size_t>(count - 1)];
    fmtio::progress_advance(last.first + last.records - 1);
    release(c, count);
  }
  for (int w = 0; w < workers; ++w) pthread_join(threads[static_cast<std::size_t>(w)], nullptr);
}

}  // namespace chunks
