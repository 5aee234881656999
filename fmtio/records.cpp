#include "fmtio/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fmtio/interrupt.h"
#include "fmtio/new_files.h"
#include "fmtio/records_internal.h"
#include "fmtio/transfer.h"

namespace fmtio {

namespace {

// Records moved per system call: about 1 MiB, a whole number of records.
constexpr int64_t BLOCK_RECORDS = 364;
constexpr std::size_t BLOCK_BYTES = static_cast<std::size_t>(BLOCK_RECORDS) * RECORD_BYTES;
// The last record whose bytes a file offset can reach.
constexpr int64_t LAST_PLACEABLE = INT64_MAX / RECORD_BYTES;

}  // namespace

// A file unit. Its block holds the records first .. first+count-1, either read ahead from the
// file or, when pending, written by the program and not yet handed to the system.
struct internal::FileUnit {
  int fd = -1;
  bool writable = false;
  std::string name;
  int64_t record_count = 0;  // records of the file, the pending ones included
  int64_t skip = 0;          // records of the file before record 1 of the unit (set_window)
  int named_fd = -1;         // the file opened by name, when fd is a content put in its place
  int64_t first = 0;
  int64_t count = 0;
  bool pending = false;
  // The file made by open_new or open_unnamed (otherwise none), kept until the unit is opened
  // again: a failed run's end may still remove it after the close.
  internal::NewFile made;
  struct stat opened {};  // the file's status right after its open; a new file's identity
  alignas(64) std::array<unsigned char, BLOCK_BYTES> block;
};

namespace {

using internal::copy_bytes;
using internal::create_new;
using internal::drop_unnamed;
using internal::FileUnit;
using internal::forget_new_file;
using internal::give_name;
using internal::NewFile;
using internal::offset_of;
using internal::open_failure;
using internal::Place;
using internal::place_of;
using internal::present;
using internal::reaches;
using internal::remove_new_file;
using internal::units_for_copy;
using internal::unnamed_in;

constexpr int32_t FIRST_FILE_UNIT = UNIT_INPUT;
static_assert(UNIT_OUTPUT == UNIT_INPUT + 1);
std::array<FileUnit, 2> file_units;  // UNIT_INPUT and UNIT_OUTPUT
void (*close_hook)(const FileUnit& f) = nullptr;  // set_close_hook

FileUnit* file_unit(int32_t unit) {
  const int64_t index = static_cast<int64_t>(unit) - FIRST_FILE_UNIT;
  if (index < 0 || index >= static_cast<int64_t>(file_units.size())) return nullptr;
  return &file_units[static_cast<std::size_t>(index)];
}

// The file opened by name: the one whose size and time the input check compares and whose bytes
// read_bytes gives, also where a content stands in its place (replace_content).
int named_file(const FileUnit& f) { return f.named_fd >= 0 ? f.named_fd : f.fd; }

// The unit for a record transfer, or the status that refuses it.
[[nodiscard]] int connected_unit(int32_t unit, FileUnit*& f) {
  if (unit < 0 || unit > MAX_UNIT) return STATUS_BAD_UNIT;
  f = file_unit(unit);
  if (f == nullptr || f->fd < 0) return STATUS_NOT_CONNECTED;
  return STATUS_OK;
}

// The file name of a name text: leading blanks skipped, ending at the first blank. A name with a
// NUL character could only reach the system cut short, so it gives "".
std::string file_name(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  text = text.substr(start);
  text = text.substr(0, text.find(' '));
  if (text.find('\0') != std::string_view::npos) return {};
  return std::string(text);
}

// The file unit that an open connects, after closing what it had before.
[[nodiscard]] int unit_to_open(int32_t unit, FileUnit*& f) {
  f = file_unit(unit);
  if (f == nullptr) return STATUS_BAD_UNIT;
  return f->fd >= 0 ? close_file(unit) : STATUS_OK;
}

void connect(FileUnit& f, int fd, bool writable, const std::string& path, const struct stat& st) {
  forget_new_file(f.made);
  f.fd = fd;
  f.writable = writable;
  f.name = path;
  f.opened = st;
  f.record_count = static_cast<int64_t>(st.st_size) / RECORD_BYTES;
  f.skip = 0;
  f.named_fd = -1;
  f.first = f.count = 0;
  f.pending = false;
}

// Reads the block of records starting at n (never past the record count). Where the file ends
// early (it was cut short after its open) or a read fails, the whole records before that place
// are kept, and the read of the first record after them is a read failure: at once when that is
// record n.
[[nodiscard]] int read_block(FileUnit& f, int64_t n) {
  f.count = 0;
  f.pending = false;
  const int64_t records = present(f, n, BLOCK_RECORDS);
  std::size_t got = 0;
  const int status =
      read_fully(f.fd, f.block.data(), static_cast<std::size_t>(records) * RECORD_BYTES,
                 offset_of(internal::file_record(f, n)), got);
  if (status != STATUS_OK && got < RECORD_BYTES) return STATUS_READ_FAILED;
  f.first = n;
  f.count = static_cast<int64_t>(got / RECORD_BYTES);
  return STATUS_OK;
}

// Hands the pending records to the system; the block is empty afterwards, whatever happened.
[[nodiscard]] int write_block(FileUnit& f) {
  if (!f.pending) return STATUS_OK;
  f.pending = false;
  const auto wanted = static_cast<std::size_t>(f.count) * RECORD_BYTES;
  f.count = 0;
  iovec piece{f.block.data(), wanted};
  return write_fully(f.fd, std::span(&piece, 1), offset_of(f.first));
}

// The unit of a transfer of count records from record n on, or the status that refuses it.
[[nodiscard]] int unit_for_run(int32_t unit, int64_t n, int64_t count, bool writing,
                               FileUnit*& f) {
  if (const int status = connected_unit(unit, f); status != STATUS_OK) return status;
  if (n < 1 || count < 0) return STATUS_BAD_RECORD;
  if (writing && (!f->writable || count > LAST_PLACEABLE - n + 1)) return STATUS_WRITE_FAILED;
  return STATUS_OK;
}

bool in_block(const FileUnit& f, int64_t n) {
  return f.count > 0 && n >= f.first && n < f.first + f.count;
}

// Connects f to a new file for path in place (create_new), whose directory it keeps.
[[nodiscard]] int create_file(FileUnit& f, const std::string& path, const Place& place,
                              bool under_name) {
  NewFile made;
  int fd = -1;
  struct stat st {};
  if (const int status = create_new(place, under_name, made, fd, st); status != STATUS_OK)
    return status;
  connect(f, fd, true, path, st);
  f.made = made;
  return STATUS_OK;
}

// Whether f holds a file made for path that has not taken its name yet, in place's directory.
bool holds_unnamed(const FileUnit& f, const std::string& path, const Place& place) {
  return f.fd >= 0 && f.name == path && unnamed_in(f.made, place);
}

}  // namespace

void internal::set_close_hook(void (*before_close)(const FileUnit& f)) {
  close_hook = before_close;
}

int internal::descriptor(const FileUnit& f) { return f.fd; }

int64_t internal::file_record(const FileUnit& f, int64_t n) { return f.skip + n; }

int64_t internal::present(const FileUnit& f, int64_t n, int64_t count) {
  return std::clamp<int64_t>(f.record_count - n + 1, 0, count);
}

void internal::reaches(FileUnit& f, int64_t first, int64_t count) {
  if (count > 0) f.record_count = std::max(f.record_count, first + count - 1);
}

int internal::units_for_copy(int32_t out_unit, int64_t n_out, int32_t in_unit, int64_t n_in,
                             int64_t count, FileUnit*& out, FileUnit*& in) {
  if (const int status = unit_for_run(in_unit, n_in, count, false, in); status != STATUS_OK)
    return status;
  if (const int status = unit_for_run(out_unit, n_out, count, true, out); status != STATUS_OK)
    return status;
  // The system copies between two files at the speed of a read and a write only where both
  // offsets stand at the same place in a page; elsewhere it moves every page in two pieces and
  // takes about half as long again (a 16-bit copy under a header of another length than the
  // input's). Such a run goes by read and write.
  static const long page = sysconf(_SC_PAGESIZE);
  const off_t apart = offset_of(file_record(*in, n_in)) - offset_of(n_out);
  return page > 0 && apart % page != 0 ? STATUS_COPY_REFUSED : STATUS_OK;
}

int open_old(int32_t unit, std::string_view name) {
  FileUnit* f = nullptr;
  if (const int status = unit_to_open(unit, f); status != STATUS_OK) return status;
  const std::string path = file_name(name);
  struct stat st {};
  // Only a name seen to be a regular file is opened, so that a named pipe's writer or a device is
  // never disturbed. The open still does not block, and the descriptor is checked again, since
  // the name may have changed in between.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return STATUS_OPEN_FAILED;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return open_failure(STATUS_OPEN_FAILED);
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return STATUS_OPEN_FAILED;
  }
  connect(*f, fd, false, path, st);
  return STATUS_OK;
}

int read_bytes(int32_t unit, int64_t offset, std::span<unsigned char> into, std::size_t& got) {
  got = 0;
  FileUnit* f = nullptr;
  if (const int status = connected_unit(unit, f); status != STATUS_OK) return status;
  if (offset < 0) return STATUS_BAD_RECORD;
  const int status =
      read_fully(named_file(*f), into.data(), into.size(), static_cast<off_t>(offset), got);
  return status == STATUS_EOF ? STATUS_OK : status;  // at the end of the file, got tells
}

int64_t file_bytes(int32_t unit) {
  const FileUnit* f = file_unit(unit);
  return f == nullptr ? 0 : static_cast<int64_t>(f->opened.st_size);
}

int64_t record_count(int32_t unit) {
  const FileUnit* f = file_unit(unit);
  return f == nullptr ? 0 : f->record_count;
}

int replace_content(int32_t unit, int fd) {
  FileUnit* f = nullptr;
  if (const int status = connected_unit(unit, f); status != STATUS_OK) {
    close(fd);
    return status;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return STATUS_READ_FAILED;
  }
  if (f->named_fd < 0) {
    f->named_fd = f->fd;
  } else {
    close(f->fd);
  }
  f->fd = fd;
  f->record_count = static_cast<int64_t>(st.st_size) / RECORD_BYTES;
  f->skip = 0;  // a window of the earlier content does not apply to this one
  f->first = f->count = 0;
  return STATUS_OK;
}

int set_window(int32_t unit, int64_t skip, int64_t limit) {
  FileUnit* f = nullptr;
  if (const int status = connected_unit(unit, f); status != STATUS_OK) return status;
  if (skip < 0 || limit < 0 || f->writable) return STATUS_BAD_RECORD;
  f->skip += skip;
  f->record_count = std::clamp<int64_t>(f->record_count - skip, 0, limit);
  f->first = f->count = 0;
  return STATUS_OK;
}

int open_new(int32_t unit, std::string_view name) {
  FileUnit* f = file_unit(unit);
  if (f == nullptr) return STATUS_BAD_UNIT;
  const std::string path = file_name(name);
  Place place;
  const int status = place_of(path, place);
  if (status == STATUS_OK && holds_unnamed(*f, path, place)) {
    close(place.directory);
    return STATUS_OK;
  }
  if (const int closed = unit_to_open(unit, f); closed != STATUS_OK) {
    if (place.directory >= 0) close(place.directory);
    return closed;
  }
  if (status != STATUS_OK) return status;
  return create_file(*f, path, place, true);
}

int open_unnamed(int32_t unit, std::string_view name) {
  FileUnit* f = nullptr;
  if (const int status = unit_to_open(unit, f); status != STATUS_OK) return status;
  Place place;
  const std::string path = file_name(name);
  if (const int status = place_of(path, place); status != STATUS_OK) return status;
  return create_file(*f, path, place, false);
}

int name_file(int32_t unit) {
  FileUnit* f = nullptr;
  if (const int status = connected_unit(unit, f); status != STATUS_OK) return status;
  if (const int status = write_block(*f); status != STATUS_OK) return status;
  return give_name(f->made, f->fd, f->opened);
}

bool file_exists(std::string_view name) {
  const std::string path = file_name(name);
  if (path.empty()) return false;
  for (const FileUnit& f : file_units)
    if (f.fd >= 0 && f.made.naming == internal::Naming::DONE && f.name == path) return true;
  // Nothing is opened: a named pipe or a device is never disturbed, and a file that cannot be
  // read exists all the same. A name that cannot be examined is left to the exclusive create.
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

namespace {

// Lends record n where the unit holds it instead of copying it out: the statuses of read_record,
// and on success record points at its 2880 bytes until the next transfer on this unit.
[[nodiscard]] int view_record(int32_t unit, int64_t n, const unsigned char*& record) {
  check_interrupt();
  FileUnit* f = nullptr;
  if (const int status = connected_unit(unit, f); status != STATUS_OK) return status;
  if (n < 1) return STATUS_BAD_RECORD;
  if (n > f->record_count) return STATUS_EOF;
  if (!in_block(*f, n)) {
    if (const int status = write_block(*f); status != STATUS_OK) return status;
    if (const int status = read_block(*f, n); status != STATUS_OK) return status;
  }
  record = f->block.data() + static_cast<std::size_t>(n - f->first) * RECORD_BYTES;
  return STATUS_OK;
}

}  // namespace

int read_record(int32_t unit, int64_t n, Record& buffer) {
  const unsigned char* record = nullptr;
  const int status = view_record(unit, n, record);
  if (status == STATUS_OK) std::memcpy(buffer.data(), record, RECORD_BYTES);
  return status;
}

int write_record(int32_t unit, int64_t n, const Record& buffer) {
  check_interrupt();
  FileUnit* f = nullptr;
  if (const int status = connected_unit(unit, f); status != STATUS_OK) return status;
  if (n < 1) return STATUS_BAD_RECORD;
  if (!f->writable || n > LAST_PLACEABLE) return STATUS_WRITE_FAILED;
  const bool follows = f->pending && n == f->first + f->count && f->count < BLOCK_RECORDS;
  if (!follows && !(f->pending && in_block(*f, n))) {
    // A new pending block. The system fills a gap before it with zeros when it is written.
    if (const int status = write_block(*f); status != STATUS_OK) return status;
    f->first = n;
    f->count = 0;
    f->pending = true;
  }
  if (n == f->first + f->count) ++f->count;
  const auto at = static_cast<std::size_t>(n - f->first) * RECORD_BYTES;
  std::memcpy(f->block.data() + at, buffer.data(), RECORD_BYTES);
  reaches(*f, n, 1);
  return STATUS_OK;
}

int read_records(int32_t unit, int64_t n, int64_t count, unsigned char* into, int64_t& got) {
  got = 0;
  FileUnit* f = nullptr;
  if (const int status = unit_for_run(unit, n, count, false, f); status != STATUS_OK) return status;
  const int64_t records = present(*f, n, count);
  std::size_t bytes = 0;
  const int status = read_fully(f->fd, into, static_cast<std::size_t>(records) * RECORD_BYTES,
                                offset_of(internal::file_record(*f, n)), bytes);
  got = static_cast<int64_t>(bytes / RECORD_BYTES);
  // The end of the file before the record count (cut short after its open) fails as a read does.
  if (status != STATUS_OK) return STATUS_READ_FAILED;
  return records < count ? STATUS_EOF : STATUS_OK;
}

bool lend_records(int32_t unit, int64_t n, int64_t count, const unsigned char*& at) {
  FileUnit* f = nullptr;
  if (unit_for_run(unit, n, count, false, f) != STATUS_OK || count < 1 || f->pending ||
      !in_block(*f, n) || count > f->first + f->count - n)
    return false;
  at = f->block.data() + static_cast<std::size_t>(n - f->first) * RECORD_BYTES;
  return true;
}

int write_records(int32_t unit, int64_t n, std::span<const RecordSpan> spans) {
  check_interrupt();
  int64_t count = 0;
  for (const RecordSpan& s : spans) count += s.count;
  FileUnit* f = nullptr;
  if (const int status = unit_for_run(unit, n, count, true, f); status != STATUS_OK) return status;
  if (const int status = write_block(*f); status != STATUS_OK) return status;
  std::array<iovec, WRITE_SPANS> pieces;
  for (off_t at = offset_of(n); !spans.empty();) {
    const std::size_t k = std::min(spans.size(), pieces.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < k; ++i) {
      const auto length = static_cast<std::size_t>(spans[i].count) * RECORD_BYTES;
      // pwritev only reads the pieces; its type lacks the const.
      pieces[i] = {const_cast<unsigned char*>(spans[i].from), length};
      bytes += length;
    }
    if (const int status = write_fully(f->fd, std::span(pieces.data(), k), at); status != STATUS_OK)
      return status;
    at += static_cast<off_t>(bytes);
    spans = spans.subspan(k);
  }
  reaches(*f, n, count);
  return STATUS_OK;
}

int copy_records(int32_t out_unit, int64_t n_out, int32_t in_unit, int64_t n_in, int64_t count,
                 int64_t& copied) {
  copied = 0;
  check_interrupt();
  FileUnit *in = nullptr, *out = nullptr;
  if (const int status = units_for_copy(out_unit, n_out, in_unit, n_in, count, out, in);
      status != STATUS_OK)
    return status;
  if (const int status = write_block(*out); status != STATUS_OK) return status;
  const int64_t records = present(*in, n_in, count);
  std::size_t done = 0;
  int status = copy_bytes(in->fd, offset_of(internal::file_record(*in, n_in)), out->fd,
                          offset_of(n_out),
                          static_cast<std::size_t>(records) * RECORD_BYTES, done,
                          [](std::size_t) {
                            check_interrupt();
                            return true;
                          });
  if (status == STATUS_OK && records < count) status = STATUS_EOF;
  copied = static_cast<int64_t>(done / RECORD_BYTES);
  reaches(*out, n_out, copied);
  return status;
}

void reserve(int32_t unit, int64_t bytes) {
  const FileUnit* f = file_unit(unit);
  if (f == nullptr || f->fd < 0 || bytes <= 0) return;
  // Only room the file system has free is asked for: a call that fails can keep the blocks it
  // took (ext4's does), which would leave the device full for every other process while the run
  // lasts, where the writes would have failed only when they came to it.
  struct statvfs fs {};
  if (fstatvfs(f->fd, &fs) != 0 || fs.f_frsize == 0 ||
      static_cast<uint64_t>(bytes) / fs.f_frsize >= fs.f_bavail)
    return;
  // Ignored on purpose: without the room, the writes take it as they go.
  static_cast<void>(fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, bytes));
}

int flush_unit(int32_t unit) {
  if (unit < 0 || unit > MAX_UNIT) return STATUS_BAD_UNIT;
  FileUnit* f = file_unit(unit);
  if (f == nullptr || f->fd < 0) return STATUS_OK;  // console records are handed out at once
  return write_block(*f);
}

int close_file(int32_t unit) {
  FileUnit* f = file_unit(unit);
  if (f == nullptr || f->fd < 0) return STATUS_OK;
  if (close_hook != nullptr) close_hook(*f);
  int status = write_block(*f);
  drop_unnamed(f->made, f->opened);
  if (close(f->fd) != 0 && status == STATUS_OK)
    status = f->writable ? STATUS_WRITE_FAILED : STATUS_READ_FAILED;
  if (f->named_fd >= 0 && close(f->named_fd) != 0 && status == STATUS_OK)
    status = STATUS_READ_FAILED;
  f->fd = f->named_fd = -1;  // the name stays for the report of a failing close
  f->record_count = f->first = f->count = 0;
  f->pending = false;
  return status;
}

bool unchanged_since_open(int32_t unit) {
  const FileUnit* f = file_unit(unit);
  struct stat now {};
  if (f == nullptr || f->fd < 0 || fstat(named_file(*f), &now) != 0)
    return false;
  const struct stat& then = f->opened;
  return now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

void remove_created_files() {
  for (FileUnit& f : file_units) {
    if (!f.made.created) continue;
    f.pending = false;
    f.count = 0;
    remove_new_file(f.made, f.opened);
  }
}

std::string_view unit_file_name(int32_t unit) {
  const FileUnit* f = file_unit(unit);
  return f == nullptr ? std::string_view() : std::string_view(f->name);
}

}  // namespace fmtio
