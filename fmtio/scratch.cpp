#include "fmtio/scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fmtio/transfer.h"

namespace fmtio {

namespace {

std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

}  // namespace

int open_scratch() {
  const std::string dir = temporary_directory();
  // O_EXCL: the unnamed file can never be given a name later.
  const int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // The file system makes no unnamed files: a name of its own for the moment of its creation.
  std::string name = dir + "/.ZORCVT-scratch-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  if (unlink(name.c_str()) != 0) {
    close(named);
    return -1;
  }
  return named;
}

bool write_scratch(int fd, int64_t offset, std::span<const unsigned char> bytes) {
  // write_fully only reads the piece; its type lacks the const.
  iovec piece{const_cast<unsigned char*>(bytes.data()), bytes.size()};
  return write_fully(fd, std::span(&piece, 1), static_cast<off_t>(offset)) == STATUS_OK;
}

}  // namespace fmtio
