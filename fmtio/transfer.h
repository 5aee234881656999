// Whole transfers at a file offset: the one place where a partial or interrupted pread or pwritev
// is resumed. The record files and the scratch file move their bytes through these.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <span>

#include "fmtio/status.h"

namespace fmtio {

// Pieces given to one vectored write at the most.
constexpr std::size_t WRITE_SPANS = 128;

// Reads wanted bytes from offset on; returns the bytes read, fewer at the end of the file or when
// a read fails.
std::size_t read_fully(int fd, unsigned char* into, std::size_t wanted, off_t offset);

// Writes the pieces one after the other from offset on, up to WRITE_SPANS of them per call. The
// pieces are used up on the way. Returns a status (a failed write: STATUS_WRITE_FAILED).
[[nodiscard]] int write_fully(int fd, std::span<iovec> pieces, off_t offset);

}  // namespace fmtio
