/* bench_readfile INPUT: reads the file to its end and exits, nothing else. Linked statically, it
   is the least a process per file can cost: the exec, the open and the reads. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char buffer[1 << 16];
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
  }
  return n < 0 || close(fd) != 0;
}
