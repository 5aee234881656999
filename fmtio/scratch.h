// Scratch files: room for data the run needs for a while (the decompressed input) and that must
// not outlive it. A scratch file has no name: it is made unnamed in the temporary directory
// ($TMPDIR, or /tmp when that is unset or empty) where the file system allows (O_TMPFILE), else
// created there exclusively under a fresh name, ".ZORCVT-scratch-", the process id, "-" and six
// random characters, and unlinked at once. Its space goes back to the system when its descriptor
// is closed, which every end of the process does, a SIGKILL included. Only a SIGKILL in the
// instant between the creation of a named one and its unlink leaves its name, on an empty file;
// the next run that makes a named scratch file there removes it (an empty regular file of the
// same user whose process is gone).
#pragma once

#include <cstdint>
#include <span>

namespace fmtio {

// A new, empty scratch file open for reading and writing: its descriptor, or -1.
[[nodiscard]] int open_scratch();

// Writes the bytes at offset, resuming partial and interrupted writes; false when the file cannot
// take them (a full file system, a size limit).
[[nodiscard]] bool write_scratch(int fd, int64_t offset, std::span<const unsigned char> bytes);

// The end of what a scratch file holds, where the next bytes go.
struct ScratchEnd {
  int fd;
  int64_t written = 0;
  // Writes the bytes there; false when the scratch file cannot take them.
  [[nodiscard]] bool append(std::span<const unsigned char> bytes);
  // Bytes of fill up to the next whole record of 2880 bytes; false as append.
  [[nodiscard]] bool pad(unsigned char fill);
};

}  // namespace fmtio
