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

// Reads wanted bytes from offset on and sets got to the bytes read. The end of the file and a
// failed read are two outcomes, never one: STATUS_OK when every wanted byte came, STATUS_EOF when
// the file ended first (a pread that read nothing), STATUS_READ_FAILED when a pread failed. got
// counts the bytes before the end or the failure either way; what an early end means is the
// caller's to say.
[[nodiscard]] int read_fully(int fd, unsigned char* into, std::size_t wanted, off_t offset,
                             std::size_t& got);

// Writes the pieces one after the other from offset on, up to WRITE_SPANS of them per call. The
// pieces are used up on the way. Returns a status (a failed write: STATUS_WRITE_FAILED).
[[nodiscard]] int write_fully(int fd, std::span<iovec> pieces, off_t offset);

}  // namespace fmtio
