#include "fmtio/gunzip.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "fmtio/console.h"
#include "fmtio/interrupt.h"
#include "fmtio/progress.h"
#include "fmtio/records.h"

namespace fmtio {

namespace {

constexpr unsigned char MAGIC[2] = {0x1F, 0x8B};
// Blocks large enough that zlib's inflate, not the calls around it, sets the pace; the content
// leaves in writes of up to 4 MiB.
constexpr std::size_t IN_BYTES = std::size_t{1} << 20;
constexpr std::size_t OUT_BYTES = std::size_t{4} << 20;
alignas(4096) std::array<unsigned char, IN_BYTES> in_block;
alignas(4096) std::array<unsigned char, OUT_BYTES> out_block;
constexpr int GZIP_ONLY = 15 + 16;  // the largest window, and only the gzip wrapper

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

// The zlib stream of one decompression, ended on every way out.
struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&z, GZIP_ONLY) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Decompresses what the input block holds, whose first byte is byte offset of the file; false on
// damage or when take refuses a piece. The progress line and the interrupt are looked at after
// each output block, since highly compressed data fill many of them from one input block.
bool inflate_block(Inflater& inf, Place& place, const TakeContent& take, int64_t offset) {
  z_stream& z = inf.z;
  const uInt got = z.avail_in;
  while (z.avail_in > 0) {
    check_interrupt();
    progress_advance(offset + (got - z.avail_in));
    if (place == Place::PADDING || (place == Place::BETWEEN && *z.next_in == 0)) {
      place = Place::PADDING;
      if (!std::all_of(z.next_in, z.next_in + z.avail_in, [](unsigned char b) { return b == 0; }))
        return false;
      z.avail_in = 0;
      return true;
    }
    if (place == Place::BETWEEN) {
      // Another member, whose own header inflate checks. The reset fails only on a stream that
      // inflateInit2 did not set up.
      static_cast<void>(inflateReset(&z));
      place = Place::MEMBER;
    }
    z.next_out = out_block.data();
    z.avail_out = static_cast<uInt>(out_block.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = out_block.size() - z.avail_out;
    if (produced > 0 && !take(std::span<const unsigned char>(out_block.data(), produced)))
      return false;
    // inflate gives Z_BUF_ERROR only when it could use no input and make no output, which with
    // both at hand is a stream it cannot go on with: damage, as every other error.
    if (r == Z_STREAM_END) {
      place = Place::BETWEEN;
    } else if (r != Z_OK) {
      return false;
    }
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
    inf.z.next_in = in_block.data();
    inf.z.avail_in = static_cast<uInt>(got);
    sound = inflate_block(inf, place, take, offset);
    offset += static_cast<int64_t>(got);
  }
  progress_end();
  give_back(in_block);
  give_back(out_block);
  return sound && place != Place::MEMBER;
}

}  // namespace fmtio
