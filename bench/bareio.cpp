// bench_bareio INPUT OUTPUT BITPIX: the bare input and output that converting INPUT must at least
// do, in 1 MiB transfers from an aligned buffer: the input read twice (the range scan, then the
// conversion), and during the second pass one 2880-byte output record for every 16 bits of input
// values, i.e. half of it written for BITPIX 32 and -32, a quarter for -64, the same size for 16,
// twice for 8. No value is looked at. The output must not exist.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t BLOCK = 364 * 2880;
alignas(64) std::array<unsigned char, 2 * BLOCK> buffer;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_bareio: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

std::size_t read_block(int fd, int64_t offset) {
  const ssize_t n = pread(fd, buffer.data(), BLOCK, offset);
  if (n < 0) fail("read");
  return static_cast<std::size_t>(n);
}

void write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) fail("write");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_bareio INPUT OUTPUT BITPIX\n");
    return 2;
  }
  const int bits = std::abs(std::atoi(argv[3]));
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
    std::fprintf(stderr, "bench_bareio: BITPIX 8, 16, 32, -32 or -64\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) fail(argv[1]);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) fail(argv[2]);

  int64_t offset = 0;
  for (std::size_t n; (n = read_block(in, offset)) > 0;) offset += static_cast<int64_t>(n);

  // Output bytes owed per input byte: 16 / bits; kept as a running count so the total is exact.
  write_all(out, buffer.data(), 2880);  // the header record
  offset = 0;
  int64_t owed = 0;
  for (std::size_t n; (n = read_block(in, offset)) > 0;) {
    offset += static_cast<int64_t>(n);
    owed += static_cast<int64_t>(n) * 16 / bits;
    while (owed >= static_cast<int64_t>(BLOCK)) {
      write_all(out, buffer.data(), BLOCK);
      owed -= static_cast<int64_t>(BLOCK);
    }
  }
  if (owed > 0) write_all(out, buffer.data(), static_cast<std::size_t>(owed));
  if (close(out) != 0) fail("close");
  close(in);
  return 0;
}
