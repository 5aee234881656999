#include "header/MINPUT.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "driver/OERROR.h"
#include "fmtio/gunzip.h"
#include "fmtio/interrupt.h"
#include "fmtio/records.h"
#include "fmtio/scratch.h"
#include "fmtio/text.h"
#include "header/HDU.h"

namespace {

using fmtio::RECORD_BYTES;

constexpr std::string_view CANNOT_OPEN = "MREAD: FITS file cannot be opened";
constexpr std::string_view CANNOT_DECOMPRESS = "MREAD: Cannot decompress FITS file";

[[noreturn]] void no_hdu(std::string_view selection) {
  OERROR(fmtio::join({"MREAD: No HDU ", fmtio::without_controls(selection), " in FITS file"}));
}

// The file to open and the selection, "" when there is none. A name that names something is a
// file name, brackets or not; a dangling link is something.
struct Name {
  std::string file;
  std::string selection;
};
Name split_name(std::string_view name) {
  const std::string whole(name);
  struct stat st {};
  if (name.empty() || name.back() != ']' || lstat(whole.c_str(), &st) == 0) return {whole, {}};
  const std::size_t open = name.rfind('[');
  if (open == std::string_view::npos || open == 0) return {whole, {}};
  return {std::string(name.substr(0, open)), std::string(name.substr(open))};
}

// The walk over a file read in place, header record by header record, the data skipped by their
// record count. True when it finds the HDU and the HDU ends within the file.
bool find_in_file(int32_t unit, hdu::Walk& walk) {
  const int64_t records = fmtio::file_bytes(unit) / RECORD_BYTES;
  fmtio::Record record;
  for (int64_t n = 0; n < records;) {
    fmtio::check_interrupt();
    int64_t got = 0;
    if (fmtio::read_records(unit, n + 1, 1, record.data(), got) != fmtio::STATUS_OK) return false;
    switch (walk.take(record)) {
      case hdu::Next::HEADER:
        ++n;
        break;
      case hdu::Next::SKIP:
        if (walk.end_record() > records) return false;
        n = walk.end_record();
        break;
      case hdu::Next::FOUND:
        return walk.end_record() <= records;
      case hdu::Next::NONE:
        return false;
    }
  }
  return false;
}

// The end of what a scratch file holds, where the next bytes go.
struct ScratchEnd {
  int fd;
  int64_t written = 0;
  // False when the scratch file cannot take the bytes.
  bool append(std::span<const unsigned char> bytes) {
    if (!fmtio::write_scratch(fd, written, bytes)) return false;
    written += static_cast<int64_t>(bytes.size());
    return true;
  }
};

// The walk over decompressed content as it arrives, which keeps in the scratch file only the
// selected HDU: each header is written from the start of the file as it comes (a header is small
// and may turn out to be the one), the data of the others are skipped, and once the selected
// HDU's data are written everything after them is only counted. A selected primary HDU keeps the
// whole content.
class StreamPick {
 public:
  StreamPick(hdu::Walk& walk, int fd) : walk_(walk), out_{fd} {}

  // False only when the scratch file cannot take the bytes.
  bool take(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
      std::size_t n = bytes.size();
      switch (state_) {
        case State::HEADER:
          n = std::min(n, RECORD_BYTES - filled_);
          std::memcpy(record_.data() + filled_, bytes.data(), n);
          filled_ += n;
          if (filled_ == RECORD_BYTES && !header_record()) return false;
          break;
        case State::SKIP:
          n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
          left_ -= static_cast<int64_t>(n);
          if (left_ == 0) state_ = State::HEADER;
          break;
        case State::KEEP:
          if (left_ >= 0)
            n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
          if (!keep(bytes.first(n))) return false;
          if (left_ > 0) left_ -= static_cast<int64_t>(n);
          if (left_ == 0) state_ = State::REST;
          break;
        case State::REST:
          return true;
      }
      bytes = bytes.subspan(n);
    }
    return true;
  }

  // At the end of the content: the HDU was found and ends within the content.
  bool found() const {
    if (!found_) return false;
    if (left_ < 0) return need_ >= 0 && out_.written >= need_;  // the primary, kept with all after it
    return state_ == State::REST;
  }

 private:
  enum class State { HEADER, SKIP, KEEP, REST };

  bool keep(std::span<const unsigned char> bytes) { return out_.append(bytes); }

  // The bytes of a count of records, or -1 when no stream can hold them.
  static int64_t bytes_of(int64_t records) {
    return records > INT64_MAX / RECORD_BYTES ? -1 : records * RECORD_BYTES;
  }

  bool header_record() {
    filled_ = 0;
    if (!keep(record_)) return false;
    switch (walk_.take(record_)) {
      case hdu::Next::HEADER:
        break;
      case hdu::Next::SKIP:
        out_.written = 0;
        left_ = bytes_of(walk_.data_records());
        state_ = left_ > 0 ? State::SKIP : left_ == 0 ? State::HEADER : State::REST;
        break;
      case hdu::Next::FOUND:
        found_ = true;
        if (walk_.index() == 0) {
          left_ = -1;
          need_ = bytes_of(walk_.end_record());
        } else {
          left_ = bytes_of(walk_.data_records());
          found_ = left_ >= 0;
        }
        state_ = left_ == 0 || !found_ ? State::REST : State::KEEP;
        break;
      case hdu::Next::NONE:
        state_ = State::REST;
        break;
    }
    return true;
  }

  hdu::Walk& walk_;
  ScratchEnd out_;  // a header on the way is written from the start of the file
  State state_ = State::HEADER;
  fmtio::Record record_{};
  std::size_t filled_ = 0;
  int64_t left_ = 0;  // bytes to skip (SKIP) or to keep (KEEP; -1: all)
  int64_t need_ = 0;  // the bytes of a selected primary HDU, which the content must hold
  bool found_ = false;
};

// Decompresses the input into a scratch file that then serves the unit's records. With a walk,
// only the HDU it selects is kept; returns whether it was found.
bool unpack(int32_t unit, hdu::Walk* walk) {
  const int fd = fmtio::open_scratch();
  if (fd < 0) OERROR(CANNOT_DECOMPRESS);
  bool sound = false, found = false;
  if (walk == nullptr) {
    ScratchEnd out{fd};
    sound = fmtio::gunzip(
        unit, [&out](std::span<const unsigned char> bytes) { return out.append(bytes); });
  } else {
    StreamPick pick(*walk, fd);
    sound = fmtio::gunzip(
        unit, [&pick](std::span<const unsigned char> bytes) { return pick.take(bytes); });
    found = pick.found();
  }
  if (!sound) OERROR(CANNOT_DECOMPRESS);  // the scratch file goes with the process
  if (fmtio::replace_content(unit, fd) != fmtio::STATUS_OK) OERROR(CANNOT_DECOMPRESS);
  return found;
}

}  // namespace

InputFile open_input(std::string_view name, int32_t unit) {
  const Name parts = split_name(name);
  if (fmtio::open_old(unit, parts.file) != fmtio::STATUS_OK) OERROR(CANNOT_OPEN);
  const bool selecting = !parts.selection.empty();
  hdu::Selection selection;
  if (selecting && !hdu::parse_selection(parts.selection, selection)) no_hdu(parts.selection);
  hdu::Walk walk(selection);
  const bool compressed = fmtio::is_gzip(unit);
  bool found = false;
  if (compressed) {
    found = unpack(unit, selecting ? &walk : nullptr);
  } else if (selecting) {
    found = find_in_file(unit, walk);
  }
  if (!selecting) return {};
  if (!found) no_hdu(parts.selection);
  if (walk.index() == 0) return {};
  // The scratch file of a compressed input begins with the HDU.
  const int64_t skip = compressed ? 0 : walk.first_record();
  if (fmtio::set_window(unit, skip, walk.header_records() + walk.data_records()) !=
      fmtio::STATUS_OK)
    OERROR(CANNOT_OPEN);
  return {true};
}
