/*
 * Repeats pread and pwritev until the whole transfer is done or cannot go on, moving the offset by
 * what each call achieved. The descriptor's own file position is neither used nor changed.
 */
#include "fmtio/transfer.h"

#include <unistd.h>

#include <algorithm>

#include "fmtio/retry.h"

namespace fmtio {

int read_fully(int fd, unsigned char* into, std::size_t wanted, off_t offset, std::size_t& got) {
  for (got = 0; got < wanted;) {
    const ssize_t r = retry_interrupted(
        [&] { return pread(fd, into + got, wanted - got, offset + static_cast<off_t>(got)); });
    if (r < 0) return STATUS_READ_FAILED;
    if (r == 0) return STATUS_EOF;
    got += static_cast<std::size_t>(r);
  }
  return STATUS_OK;
}

int write_fully(int fd, std::span<iovec> pieces, off_t offset) {
  while (!pieces.empty()) {
    if (pieces.front().iov_len == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    const auto calls = static_cast<int>(std::min(pieces.size(), WRITE_SPANS));
    const ssize_t w = retry_interrupted([&] { return pwritev(fd, pieces.data(), calls, offset); });
    // The first piece is not empty here, so a result of 0 means no progress and ends the loop as a
    // failure.
    if (w <= 0) return STATUS_WRITE_FAILED;
    offset += static_cast<off_t>(w);
    // With pieces of 100 and 50 bytes and w = 120, the first is dropped and the second keeps its
    // last 30.
    for (auto left = static_cast<std::size_t>(w); left > 0;) {
      iovec& piece = pieces.front();
      const std::size_t used = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<unsigned char*>(piece.iov_base) + used;
      piece.iov_len -= used;
      left -= used;
      if (piece.iov_len == 0) pieces = pieces.subspan(1);
    }
  }
  return STATUS_OK;
}

}  // namespace fmtio
