/* bench_inflate FILE.gz: zlib's inflate alone, the floor of a gzip conversion that uses it. Every
   member of the file is inflated, 1 MiB in and 1 MiB out at a time, into a buffer that is dropped;
   zlib's gzip wrapper checks each member's CRC-32 and length against its trailer, as gzip does.
   Fails on anything after a member that is not another member. */
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

enum { BLOCK = 1 << 20 };

int main(int argc, char** argv) {
  static unsigned char input[BLOCK], output[BLOCK];
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  z_stream stream = {0};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return 1;
  int members = 0, status = Z_STREAM_END;
  for (;;) {
    if (stream.avail_in == 0) {
      const ssize_t n = read(fd, input, sizeof input);
      if (n < 0) return 1;
      if (n == 0) break;
      stream.next_in = input;
      stream.avail_in = (uInt)n;
    }
    if (status == Z_STREAM_END && members++ > 0 && inflateReset(&stream) != Z_OK) return 1;
    stream.next_out = output;
    stream.avail_out = sizeof output;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return 1;
  }
  (void)inflateEnd(&stream);
  return members == 0 || status != Z_STREAM_END || close(fd) != 0;
}
