// What the record files (records.cpp) and the copy ahead (copy_ahead.cpp) need of each other, and
// no other unit includes. The copy ahead sees a file unit only through the calls below: the
// descriptor of its file and its record count; before a close the record files call the hook that
// the copy ahead sets, and know nothing else of it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "fmtio/records.h"
#include "fmtio/retry.h"
#include "fmtio/status.h"

namespace fmtio::internal {

struct FileUnit;  // a record-file unit (records.cpp)

// The two units of a copy of count records, or the status that refuses it (as copy_records).
[[nodiscard]] int units_for_copy(int32_t out_unit, int64_t n_out, int32_t in_unit, int64_t n_in,
                                 int64_t count, FileUnit*& out, FileUnit*& in);

// The descriptor of the unit's file.
int descriptor(const FileUnit& f);

// The record of the unit's file that is record n of the unit (one HDU of a file is read as a file
// of its own).
int64_t file_record(const FileUnit& f, int64_t n);

// The records of n .. n+count-1 that lie within the record count.
int64_t present(const FileUnit& f, int64_t n, int64_t count);

// Records first .. first+count-1 are now on the file: its record count takes them in.
void reaches(FileUnit& f, int64_t first, int64_t count);

// Sets what close_file calls with a unit before it closes the unit's file: the copy ahead sets
// it, to the same function each time, before it starts a copy, so that a copy using the file
// stops first. Until it is set, nothing is called.
void set_close_hook(void (*before_close)(const FileUnit& f));

inline off_t offset_of(int64_t record) { return static_cast<off_t>((record - 1) * RECORD_BYTES); }

// The system copies whole pages of its page cache fastest, and these may be as large as 2 MiB: a
// copy that starts or ends inside one costs far more (a run copied in 4 MiB pieces cut at record
// boundaries took a third longer than one whole). Runs are handed over in pieces that end where
// the output offset is a multiple of COPY_PIECE, whatever the records.
constexpr loff_t COPY_PIECE = loff_t{4} << 20;

// Copies wanted bytes of in_fd from offset from to out_fd at offset to inside the system, in such
// pieces, resuming short counts, and sets done to the bytes that arrived. go_on(done) runs after
// each piece and when a signal interrupts the call: a false ends the copy there (status 0).
// Otherwise the statuses of copy_records.
template <class GoOn>
[[nodiscard]] int copy_bytes(int in_fd, loff_t from, int out_fd, loff_t to, std::size_t wanted,
                             std::size_t& done, GoOn go_on) {
  done = 0;
  while (done < wanted) {
    const auto to_cut = static_cast<std::size_t>(COPY_PIECE - to % COPY_PIECE);
    const std::size_t piece = std::min(wanted - done, to_cut);
    for (std::size_t left = piece; left > 0;) {
      const ssize_t c = retry_interrupted(
          [&] { return copy_file_range(in_fd, &from, out_fd, &to, left, 0); },
          [&] { return go_on(done); });
      if (c == 0) return STATUS_READ_FAILED;  // the input ends before its record count: cut short
      if (c < 0 && errno == EINTR) return STATUS_OK;
      if (c < 0) {
        return (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) ? STATUS_WRITE_FAILED
                                                                      : STATUS_COPY_REFUSED;
      }
      done += static_cast<std::size_t>(c);
      left -= static_cast<std::size_t>(c);
    }
    if (done < wanted && !go_on(done)) break;
  }
  return STATUS_OK;
}

}  // namespace fmtio::internal
