#include "fmtio/gunzip.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#if ZORCVT_ISAL_INFLATE
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include "fmtio/console.h"
#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"

namespace fmtio {

namespace {

constexpr unsigned char MAGIC[2] = {0x1F, 0x8B};
// Blocks large enough that the inflate, not the calls around it, sets the pace; the content
// leaves in writes of up to 2 MiB. Two output blocks: the inflate fills one while the other is
// handed to take. An input block inflates to less than an output block for most images, so that
// the hand-offs carry pieces of even size and neither thread waits on a small one.
constexpr std::size_t IN_BYTES = std::size_t{512} << 10;
constexpr std::size_t OUT_BYTES = std::size_t{2} << 20;
alignas(4096) std::array<unsigned char, IN_BYTES> in_block;
alignas(4096) std::array<std::array<unsigned char, OUT_BYTES>, 2> out_blocks;

// The thread that gives the filled output blocks to take, so that take's writes overlap the
// inflate. The thread reads take and, under the lock, posted, kept and quit; running and filling
// belong to the main thread, which alone looks at the interrupt. Without the thread (the system
// refused it) the main thread gives each block to take itself.
struct TakeThread {
  pthread_t thread{};
  bool running = false;  // started and not yet joined
  const TakeContent* take = nullptr;
  std::size_t filling = 0;  // the output block the inflate fills
  std::mutex lock;
  std::condition_variable post;   // a block was posted, or quit set
  std::condition_variable taken;  // the block posted was taken
  std::span<const unsigned char> posted;  // the block posted and not yet taken; empty: none
  bool kept = true;                       // take kept every block
  bool quit = false;
};
TakeThread taker;

void* run_takes(void*) {
  // Every signal is blocked on this thread, so no write of take is interrupted.
  std::unique_lock<std::mutex> hold(taker.lock);
  for (;;) {
    taker.post.wait(hold, [] { return !taker.posted.empty() || taker.quit; });
    if (taker.posted.empty()) return nullptr;
    const std::span<const unsigned char> block = taker.posted;
    hold.unlock();
    const bool kept = (*taker.take)(block);
    hold.lock();
    taker.kept = kept;
    taker.posted = {};
    taker.taken.notify_one();
  }
}

// Waits until the thread has taken the block posted, looking at the interrupt meanwhile; gives
// whether take kept every block. No block is posted after one that take refused.
bool await_taken() {
  std::unique_lock<std::mutex> hold(taker.lock);
  while (!taker.taken.wait_for(hold, INTERRUPT_LATENCY, [] { return taker.posted.empty(); })) {
    hold.unlock();
    check_interrupt();
    hold.lock();
  }
  return taker.kept;
}

// Gives the filled part of the block the inflate fills to take, and turns the inflate to the
// other block; false when take refused this block or one before.
bool hand_on(std::size_t produced) {
  const std::span<const unsigned char> block(out_blocks[taker.filling].data(), produced);
  taker.filling = 1 - taker.filling;
  if (!taker.running) return (*taker.take)(block);
  if (!await_taken()) return false;
  {
    const std::lock_guard<std::mutex> hold(taker.lock);
    taker.posted = block;
  }
  taker.post.notify_one();
  return true;
}

void start_takes(const TakeContent& take) {
  taker.take = &take;
  taker.filling = 0;
  taker.posted = {};
  taker.kept = true;
  taker.quit = false;
  taker.running = start_quiet_thread(taker.thread, run_takes, nullptr) == 0;
}

// Ends the thread once it has taken the block posted, and joins it; gives whether take kept every
// block.
bool end_takes() {
  if (!taker.running) return true;
  const bool kept = await_taken();
  {
    const std::lock_guard<std::mutex> hold(taker.lock);
    taker.quit = true;
  }
  taker.post.notify_one();
  pthread_join(taker.thread, nullptr);
  taker.running = false;
  return kept;
}

// Gives the whole pages of a block back to the system: the blocks serve only the decompression,
// and the conversion after it, whose buffers take their place, then peaks as on a plain input.
// Where the system keeps them, nothing changes but the memory used.
void give_back(std::span<unsigned char> block) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(block.data());
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t end = (start + block.size()) / page * page;
  if (end > first)
    static_cast<void>(madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED));
}

// Where the stream stands: inside a member, right after one, or in the zeros after the last.
enum class Place { MEMBER, BETWEEN, PADDING };

// What one step of the inflate came to: more to come, the end of a member whose check value and
// length matched, or damage.
enum class Step { GOING, MEMBER_END, DAMAGED };

#if ZORCVT_ISAL_INFLATE
// ISA-L's inflate, which reads the gzip wrapper of each member and checks its CRC-32 and length
// itself. Its state (some 90 KiB, no allocation) lies beside the blocks.
inflate_state isal_state;
struct Inflater {
  inflate_state& state = isal_state;
  bool ready = true;
  Inflater() {
    isal_inflate_init(&state);
    next_member();
  }
  void give(unsigned char* in, std::size_t n) {
    state.next_in = in;
    state.avail_in = static_cast<uint32_t>(n);
  }
  std::size_t left() const { return state.avail_in; }
  const unsigned char* next() const { return state.next_in; }
  void drop_input() { state.avail_in = 0; }
  // A member from its gzip header on; the reset leaves the input where it stands.
  void next_member() {
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_GZIP;
    state.total_out = 0;  // the length that the member's trailer states
  }
  Step step(std::span<unsigned char> out, std::size_t& produced) {
    state.next_out = out.data();
    state.avail_out = static_cast<uint32_t>(out.size());
    const int r = isal_inflate(&state);
    produced = out.size() - state.avail_out;
    if (r != ISAL_DECOMP_OK) return Step::DAMAGED;
    return state.block_state == ISAL_BLOCK_FINISH ? Step::MEMBER_END : Step::GOING;
  }
};
#else
constexpr int GZIP_ONLY = 15 + 16;  // the largest window, and only the gzip wrapper

// zlib's inflate, which reads the gzip wrapper of each member and checks its CRC-32 and length
// itself; its stream is ended on every way out.
struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&z, GZIP_ONLY) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  void give(unsigned char* in, std::size_t n) {
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
  }
  std::size_t left() const { return z.avail_in; }
  const unsigned char* next() const { return z.next_in; }
  void drop_input() { z.avail_in = 0; }
  // Another member, whose own header inflate checks. The reset fails only on a stream that
  // inflateInit2 did not set up.
  void next_member() { static_cast<void>(inflateReset(&z)); }
  Step step(std::span<unsigned char> out, std::size_t& produced) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool had_input = z.avail_in > 0;
    const int r = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
    if (r == Z_STREAM_END) return Step::MEMBER_END;
    // inflate gives Z_BUF_ERROR when it could use no input and make no output: with input at
    // hand, a stream it cannot go on with (damage, as every other error); without, nothing was
    // waiting.
    if (r == Z_OK || (r == Z_BUF_ERROR && !had_input)) return Step::GOING;
    return Step::DAMAGED;
  }
};
#endif

// Decompresses what the input block holds, whose first byte is byte offset of the file; false on
// damage or once take has refused a piece. A step that fills the output block may leave more
// output waiting inside the inflate, so another step follows even when the input block is used
// up. The progress line and the interrupt are looked at after each output block, since highly
// compressed data fill many of them from one input block.
bool inflate_block(Inflater& inf, Place& place, int64_t offset) {
  const std::size_t got = inf.left();
  bool full = false;
  while (inf.left() > 0 || (full && place == Place::MEMBER)) {
    check_interrupt();
    progress_advance(offset + static_cast<int64_t>(got - inf.left()));
    if (place == Place::PADDING || (place == Place::BETWEEN && *inf.next() == 0)) {
      place = Place::PADDING;
      if (!std::all_of(inf.next(), inf.next() + inf.left(), [](unsigned char b) { return b == 0; }))
        return false;
      inf.drop_input();
      return true;
    }
    if (place == Place::BETWEEN) {
      inf.next_member();
      place = Place::MEMBER;
    }
    std::size_t produced = 0;
    const Step step = inf.step(out_blocks[taker.filling], produced);
    if (produced > 0 && !hand_on(produced)) return false;
    full = produced == OUT_BYTES;
    if (step == Step::DAMAGED) return false;
    if (step == Step::MEMBER_END) place = Place::BETWEEN;
  }
  return true;
}

}  // namespace

bool is_gzip(int32_t unit) {
  std::array<unsigned char, 2> head{};
  std::size_t got = 0;
  return read_bytes(unit, 0, head, got) == STATUS_OK && got == head.size() && head[0] == MAGIC[0] &&
         head[1] == MAGIC[1];
}

bool gunzip(int32_t unit, const TakeContent& take) {
  Inflater inf;
  if (!inf.ready) return false;
  Place place = Place::MEMBER;
  const int64_t size = file_bytes(unit);
  flush_console();
  progress_begin("Unpacking", 1, size, 1);
  start_takes(take);
  // The stream is the file as it was opened, read to that size: a read that fails, or an end of
  // the file before it (the file was cut short since), is a stream that ends early.
  bool sound = true;
  for (int64_t offset = 0; sound && offset < size;) {
    const auto wanted = static_cast<std::size_t>(std::min<int64_t>(size - offset, IN_BYTES));
    std::size_t got = 0;
    if (read_bytes(unit, offset, std::span(in_block).first(wanted), got) != STATUS_OK ||
        got < wanted) {
      sound = false;
      break;
    }
    inf.give(in_block.data(), got);
    sound = inflate_block(inf, place, offset);
    offset += static_cast<int64_t>(got);
  }
  sound = end_takes() && sound;
  progress_end();
  give_back(in_block);
  for (auto& block : out_blocks) give_back(block);
  return sound && place != Place::MEMBER;
}

}  // namespace fmtio
