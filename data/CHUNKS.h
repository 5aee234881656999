// A pass over the data records of the input, in chunks of whole record groups, on worker threads.
//
// Worker threads read the chunks with pread, unless the input unit holds a chunk's records already
// (read ahead with the header), and compute each chunk's results (work); the main
// thread takes the chunks strictly in file order (take), and alone writes the output, talks to
// the console and sees the signals. A writing pass, one whose chunks have an output area
// (Plan::outputs), is taken in runs of consecutive chunks that carry at least TAKE_BYTES of
// output, so that the system gets large writes; its threads each read into an input buffer of
// their own, which only work sees, and its slots keep the output areas. A pass without one is
// taken chunk by chunk, and its slots keep the chunks' input records until take. Workers wait for
// free slots, and a take frees its slots at once. While the chunks of the next take are not
// ready, the main thread reads and works the next chunk that nobody has claimed itself: in a
// writing pass only one of that take, which the take waits for anyway, so that the writer is
// never late. With one thread in all there is no worker: the main thread reads and works each
// chunk, through the same calls. The buffers are fixed, carved once per pass out of one static
// arena; nothing is allocated per record or per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace chunks {

constexpr int MAX_THREADS = 64;
// Slots of chunks in flight; a job that keeps results per chunk keeps this many.
constexpr int MAX_SLOTS = 2 * MAX_THREADS;
// The least output a take of a writing pass carries (the rest of the pass at its end): the system
// writes large pieces far cheaper per byte than small ones.
constexpr std::size_t TAKE_BYTES = std::size_t{1} << 20;

struct Plan {
  int32_t unit;         // the input unit
  int64_t first, last;  // the records of the pass (none when last < first)
  int32_t step;         // input records of a group: a chunk holds whole groups (but the last)
  int32_t outputs;      // output records of a group: the size of a chunk's output area
  int32_t per_record;   // values of a record
  int32_t last_count;   // values of record last (none when it is not positive)
};

struct Chunk {
  int slot;                    // 0 .. MAX_SLOTS-1, of the chunks in flight
  int64_t first;               // its first input record
  int64_t records;             // its input records
  int64_t got;                 // the records read whole: fewer than records when the read failed
  int64_t values;              // the values of its records, per_record each but last_count for last
  const unsigned char* input;  // records * 2880 bytes, read or lent (writing: for work only)
  unsigned char* output;       // groups * outputs * 2880 bytes, for work to fill
};

// Chunks that follow each other in the file, in file order.
using Chunks = std::span<Chunk* const>;

// Work runs on any thread, for several chunks at once, each of its own slot: it may change only
// what belongs to the chunk's slot. Take runs on the main thread, once for each run of
// consecutive chunks, every chunk in exactly one run, in file order; the chunks' buffers stay as
// work left them until take returns.
using Work = void (*)(void* job, Chunk& chunk);
using Take = void (*)(void* job, Chunks run);
void run(const Plan& plan, void* job, Work work, Take take);

// The same for a job with the members work(Chunk&) and take(Chunks).
template <class Job>
void run(const Plan& plan, Job& job) {
  run(
      plan, &job, [](void* j, Chunk& c) { static_cast<Job*>(j)->work(c); },
      [](void* j, Chunks run) { static_cast<Job*>(j)->take(run); });
}

// Threads of a pass, the main thread among them: ZORCVT_THREADS when it is a whole number from 1
// to 64; otherwise the CPUs the process may use (its affinity and its cgroup's CPU quota,
// cpus.h), at most DEFAULT_THREADS, since more workers only wait for the one writer.
constexpr int DEFAULT_THREADS = 4;
int thread_count();

}  // namespace chunks
