/* bench_smallio INPUT OUTPUT: the least that a process converting a small BITPIX -32 image must do,
   with no value looked at: reads INPUT to its end, then creates OUTPUT (it must not exist) and
   writes half as many bytes as it read, rounded up to whole 2880-byte records, from what it read.
   Linked statically like bench_readfile, it is the floor of a process per file that writes its
   output. */
#include <fcntl.h>
#include <unistd.h>

enum { RECORD = 2880 };

int main(int argc, char** argv) {
  static char buffer[1 << 16];
  if (argc != 3) return 2;
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  long long size = 0;
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0) size += n;
  if (n < 0 || close(in) != 0) return 1;
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) return 1;
  long long left = (size / 2 + RECORD - 1) / RECORD * RECORD;
  while (left > 0) {
    const ssize_t w =
        write(out, buffer, left < (long long)sizeof buffer ? (size_t)left : sizeof buffer);
    if (w <= 0) return 1;
    left -= w;
  }
  return close(out) != 0;
}
