// Record files: direct-access files of 2880-byte records numbered from 1, on units 21 and 22.
//
// Record n occupies bytes (n-1)*2880 .. n*2880-1; the record count of an existing file is its size
// divided by 2880, rounded down. Transfers are batched: a unit reads ahead and writes behind in
// large aligned blocks, but never reads past the record count; a record reaches the file no later
// than when the unit is flushed or closed, and a failed transfer is reported by the operation that
// moves it (the write of a later record, the flush or the close).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fmtio/status.h"
#include "fmtio/transfer.h"

namespace fmtio {

// The two record-file units: the input file and the output file.
constexpr int32_t UNIT_INPUT = 21;
constexpr int32_t UNIT_OUTPUT = 22;

constexpr int RECORD_BYTES = 2880;
using Record = std::array<unsigned char, RECORD_BYTES>;

// Opens an existing file read-only. Only a name that is a regular file is opened, and opening
// never blocks.
[[nodiscard]] int open_old(int32_t unit, std::string_view name);

// The input's front door (header/MINPUT.h) shapes what the records of an open input unit are,
// before any record transfer on it:
//
// read_bytes reads into `into` the file's bytes from offset on, whatever its records, and sets got
// to the bytes read (fewer at its end): the first bytes that tell a compressed file, and the
// compressed stream. A read that fails is a read failure, got counting the bytes before it.
// file_bytes is the file's size when it was opened.
[[nodiscard]] int read_bytes(int32_t unit, int64_t offset, std::span<unsigned char> into,
                             std::size_t& got);
int64_t file_bytes(int32_t unit);
// The records the unit reads: those of its file, its content or its window.
int64_t record_count(int32_t unit);
// replace_content makes descriptor fd (the decompressed input, which the unit takes over and
// closes with it) the file the unit's records come from, record 1 its first, without a window; the
// file opened by name stays open beside it, and unchanged_since_open still compares that file.
[[nodiscard]] int replace_content(int32_t unit, int fd);
// set_window makes record n of the unit record skip + n of its file, and its record count at most
// limit: one HDU of a file is read as a file of its own.
[[nodiscard]] int set_window(int32_t unit, int64_t skip, int64_t limit);

// Creates a new, empty file for name, which takes the name only at name_file: until then nobody
// sees it under the name, and a run that ends earlier in any way, killed or crashed included,
// leaves nothing there. It is an unnamed file in the name's directory where the system makes one
// and /proc/self/fd shows it; otherwise a hidden file there, ".NAME." and six random characters
// (NAME the last component), mode 0666 less the umask, which takes the name by a rename that
// replaces nothing, else by a link and the removal of the hidden name, whichever the file system
// was seen to allow when it was made; where it allows neither, or the hidden name would be too
// long, the file is created under the name at once. Refused, as the exclusive create refuses
// them, and left as they are: an existing name or link (dangling ones included; STATUS_EXISTS),
// a name too long, a directory that cannot be reached. When the unit holds a file that
// open_unnamed made for the same name and directory, that file is kept, with its records.
[[nodiscard]] int open_new(int32_t unit, std::string_view name);

// As open_new, for a file written before it is known whether the output will be made: where the
// file could only be created under the name, it fails (STATUS_CREATE_FAILED) instead. A close
// before the name is taken removes the file.
[[nodiscard]] int open_unnamed(int32_t unit, std::string_view name);

// Gives the file of open_new its name, after handing over what the unit holds (a write failure).
// It never replaces anything: a name that someone else made meanwhile, a dangling link included,
// stays as it is, and this fails (STATUS_CREATE_FAILED). A file created under the name has it.
[[nodiscard]] int name_file(int32_t unit);

// True when the name, followed through links, names something (or is the name that the file of a
// connected unit has taken). Nothing is opened; a name that cannot be examined does not exist.
bool file_exists(std::string_view name);

// Reads record n into buffer. n below 1 is an error; n beyond the record count gives -1 and leaves
// the buffer unchanged.
[[nodiscard]] int read_record(int32_t unit, int64_t n, Record& buffer);

// Writes buffer as record n; records between the end of the file and n are written as zeros.
[[nodiscard]] int write_record(int32_t unit, int64_t n, const Record& buffer);

// Runs of records moved straight between the file and the caller's memory, past the unit's block.
//
// read_records reads records n .. n+count-1 into `into` and sets got to the number of whole
// records read: the statuses of read_record (-1 when the run goes past the record count, a read
// failure when the file ends earlier), got telling how far it went. It changes nothing in the
// unit, so several threads may read one unit at once while no other operation runs on it.
[[nodiscard]] int read_records(int32_t unit, int64_t n, int64_t count, unsigned char* into,
                               int64_t& got);

// lend_records sets at to records n .. n+count-1 where the unit holds them all already, read
// ahead, and returns true; they stay there until the next transfer on this unit. Otherwise it
// returns false. It changes nothing in the unit either: a run the unit holds need not be read
// again.
bool lend_records(int32_t unit, int64_t n, int64_t count, const unsigned char*& at);

// write_records hands what the unit holds to the system, then writes the spans one after the
// other as records n ..; records between the end of the file and n are written as zeros. The
// spans go to the system together, in one vectored call for up to WRITE_SPANS of them (the
// system then allocates its pages once for the whole run, far cheaper per byte than call by
// call); a partial or interrupted call goes on where it stopped. A failure leaves on the file
// what the system took before it.
struct RecordSpan {
  const unsigned char* from;  // count * 2880 bytes
  int64_t count;
};
[[nodiscard]] int write_records(int32_t unit, int64_t n, std::span<const RecordSpan> spans);

// copy_records copies count records of in_unit, from record n_in on, to out_unit as records
// n_out .. inside the system (copy_file_range), after out_unit has handed over what it holds;
// copied tells how many whole records arrived. A read failure when the input ends early; a write
// failure when the output's device is full, a quota or the file size limit is reached; and
// STATUS_COPY_REFUSED, the caller's cue to move the rest by read and write, when the system
// cannot copy between these files (or any other failure, which read and write then report), and
// when the run's offsets in the two files stand at different places in a page, where read and
// write are faster. It
// looks at the interrupt between pieces of at most 4 MiB. The copy ahead (copy_ahead.h) makes it
// on a thread of its own.
[[nodiscard]] int copy_records(int32_t out_unit, int64_t n_out, int32_t in_unit, int64_t n_in,
                               int64_t count, int64_t& copied);

// Reserves room for the file to grow to bytes, the file's size unchanged: the system then
// allocates its blocks once rather than write by write. Nothing is reserved where the file system
// has not that much room free (the writes then report the full device as they would without it),
// or without the call, and a unit that is not connected is left alone.
void reserve(int32_t unit, int64_t bytes);

// Hands everything the unit still holds to the system. Returns a status.
[[nodiscard]] int flush_unit(int32_t unit);

// Closes a file unit: writes out what it still holds, closes the file and disconnects the unit,
// even when that fails; a new file that has not taken its name goes with the close. A unit that is
// not connected is left alone (status 0). The closes of units by number (units.h) use it for
// units 21 and 22.
[[nodiscard]] int close_file(int32_t unit);

// True when the file of a connected unit still has the size and modification time it had when
// the unit was opened; false otherwise, and when that cannot be told.
bool unchanged_since_open(int32_t unit);

// Removes each file that a unit created in this run (open_new), connected or closed since, under
// its name once it has taken it and under its hidden name while it has one, but only while the
// name still refers to that file (the same device and inode): an existing file, or one put in its
// place, is never touched. Records still pending for it are dropped. A failed removal is ignored.
// The ends of a failed run (units.h, stop.h) call it.
void remove_created_files();

// The name of the file connected to a unit, or last connected to it (the run-time error report
// of a failing close names it); "" when the unit never had one.
std::string_view unit_file_name(int32_t unit);

}  // namespace fmtio
