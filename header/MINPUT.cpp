#include "header/MINPUT.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "driver/OERROR.h"
#include "fmtio/gunzip.h"
#include "fmtio/records.h"
#include "fmtio/scratch.h"
#include "fmtio/text.h"
#include "fmtio/transfer.h"
#include "header/CARD.h"
#include "header/HDU.h"
#include "header/HINTS.h"
#include "header/PLANE.h"
#include "header/TILES.h"

namespace {

using fmtio::RECORD_BYTES;

constexpr std::string_view CANNOT_OPEN = "MREAD: FITS file cannot be opened";
constexpr std::string_view CANNOT_DECOMPRESS = "MREAD: Cannot decompress FITS file";

// Where an extension kept from a gzip stream begins in its scratch file: after one record left
// for a primary header, which cfitsio needs before a tile-compressed HDU to open the file at all.
constexpr int64_t EXTENSION_SKIP = 1;

// The primary header of a selected extension: where its records are read from.
struct PrimaryHeader {
  int32_t unit = 0;
  int fd = -1;          // the scratch file that keeps it for a compressed input; -1: the file
  int64_t records = 0;  // 0: no extension is selected
};
PrimaryHeader primary;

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

using fmtio::ScratchEnd;

// The walk over decompressed content as it arrives, which keeps in the scratch file only the
// records the input stage reads of the selected HDU (without a selection, of the primary): a
// header is written from the start of the file as it comes while it may still be the selected one
// (a header is small, and may turn out to be the one), the data of the others are skipped, and
// once the selected HDU's data are written everything after them is only counted. Of a primary
// HDU, which the input stage reads as an image of its first two axes, it keeps that image or its
// data, the larger. Without a selection, a primary that the walk cannot size is kept whole with
// everything after it, as the input stage would read a file of that content. With a selection,
// the primary's header records also go to a scratch file of their own (primary_fd), for the
// extension that inherits from it. A primary is written from the start of the file, an extension
// from record EXTENSION_SKIP + 1.
class StreamPick {
 public:
  StreamPick(hdu::Walk& walk, int fd, bool whole_when_unsized, int primary_fd)
      : walk_(walk), out_{fd}, whole_when_unsized_(whole_when_unsized), primary_{primary_fd} {}

  // False only when the scratch file cannot take the bytes.
  bool take(std::span<const unsigned char> bytes) {
    content_ += static_cast<int64_t>(bytes.size());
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
          if (!out_.append(bytes.first(n))) return false;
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
  bool found() const { return end_ >= 0 && content_ >= end_; }

 private:
  enum class State { HEADER, SKIP, KEEP, REST };

  // The bytes of a count of records, or -1 when no stream can hold them.
  static int64_t bytes_of(int64_t records) {
    return records > INT64_MAX / RECORD_BYTES ? -1 : records * RECORD_BYTES;
  }

  // The data bytes to keep of the HDU found, -1 for all that follow. No content holds an
  // extension whose end has no byte offset.
  int64_t data_to_keep() const {
    if (walk_.index() != 0) return end_ < 0 ? 0 : bytes_of(walk_.data_records());
    const int64_t image = walk_.image_records();
    return image < 0 ? -1 : bytes_of(std::max(walk_.data_records(), image));
  }

  bool header_record() {
    filled_ = 0;
    const hdu::Next next = walk_.take(record_);
    if (primary_.fd >= 0 && walk_.index() == 0 && !primary_.append(record_)) return false;
    if (next == hdu::Next::SKIP || !walk_.may_match()) {
      // Not the selected HDU: what it wrote is given up, and the next HDU is an extension.
      out_.written = EXTENSION_SKIP * static_cast<int64_t>(RECORD_BYTES);
    } else if (!out_.append(record_)) {
      return false;
    }
    switch (next) {
      case hdu::Next::HEADER:
        break;
      case hdu::Next::SKIP:
        left_ = bytes_of(walk_.data_records());
        state_ = left_ > 0 ? State::SKIP : left_ == 0 ? State::HEADER : State::REST;
        break;
      case hdu::Next::FOUND:
        end_ = bytes_of(walk_.last_record());
        left_ = data_to_keep();
        // No room is reserved here: the size is the header's word, and a small stream that
        // declares a huge image would hold that room in TMPDIR (memory, on a tmpfs) at once.
        state_ = left_ == 0 ? State::REST : State::KEEP;
        break;
      case hdu::Next::NONE:
        left_ = -1;
        state_ = whole_when_unsized_ ? State::KEEP : State::REST;
        break;
    }
    return true;
  }

  hdu::Walk& walk_;
  ScratchEnd out_;  // a header on the way is written from the start of the file
  bool whole_when_unsized_;
  ScratchEnd primary_;  // the primary's header records; fd -1: not kept
  State state_ = State::HEADER;
  fmtio::Record record_{};
  std::size_t filled_ = 0;
  int64_t content_ = 0;  // the bytes of content so far
  int64_t left_ = 0;     // bytes to skip (SKIP) or to keep (KEEP; -1: all)
  int64_t end_ = -1;     // the bytes the content must hold for the HDU found, -1 before
};

// Decompresses the input into a scratch file that then serves the unit's records, keeping what
// the walk picks; returns whether it found its HDU, and the scratch file's descriptor in fd.
// Without a selection the walk takes the primary.
bool unpack(int32_t unit, hdu::Walk& walk, bool selecting, int& fd) {
  fd = fmtio::open_scratch();
  if (fd < 0) OERROR(CANNOT_DECOMPRESS);
  if (selecting) {
    primary.fd = fmtio::open_scratch();
    if (primary.fd < 0) OERROR(CANNOT_DECOMPRESS);
  }
  StreamPick pick(walk, fd, !selecting, primary.fd);
  const bool sound = fmtio::gunzip(
      unit, [&pick](std::span<const unsigned char> bytes) { return pick.take(bytes); });
  if (!sound) OERROR(CANNOT_DECOMPRESS);  // the scratch file goes with the process
  if (fmtio::replace_content(unit, fd) != fmtio::STATUS_OK) OERROR(CANNOT_DECOMPRESS);
  return pick.found();
}

// The image section at the end of a name: its text ("" for none) and numbers, and the whole
// bracketed tail, selection and section, that a "No HDU" message shows.
struct Section {
  std::string text;
  std::vector<int64_t> numbers;
  std::string tail;
};

// A name that ends with an image section: the section taken off, and the rest split as a name.
Name without_section(const Name& parts, std::string& section) {
  section.clear();
  if (parts.selection.empty() || !plane::is_section(parts.selection)) return parts;
  section = parts.selection;
  return split_name(parts.file);
}

// The plane of the section, when there is one, in place of the records of the HDU that the walk
// found at record 1 of the unit, read as a primary HDU or as an extension.
void cut_plane(int32_t unit, const hdu::Walk& walk, bool as_primary, const Section& section) {
  if (!section.text.empty() && !plane::select_plane(unit, walk, as_primary, section.numbers))
    no_hdu(section.tail);
}

// The same, for the image just restored in the unit's records, walked first.
void cut_restored_plane(int32_t unit, bool as_primary, const Section& section) {
  if (section.text.empty()) return;
  hdu::Selection first;
  first.by_number = true;  // HDU 0 of the records: the restored image
  hdu::Walk restored(first);
  if (!hdu::find_in_file(unit, restored)) no_hdu(section.tail);
  cut_plane(unit, restored, as_primary, section);
}

// Copies the primary's header records from the unit to a scratch file of their own, for an
// extension whose records are about to come from elsewhere.
void keep_primary_header(int32_t unit, int64_t records) {
  primary.fd = fmtio::open_scratch();
  if (primary.fd < 0) OERROR(CANNOT_DECOMPRESS);
  ScratchEnd kept{primary.fd};
  fmtio::Record record{};
  for (int64_t n = 0; n < records; ++n) {
    std::size_t got = 0;
    if (fmtio::read_bytes(unit, n * RECORD_BYTES, record, got) != fmtio::STATUS_OK ||
        got != record.size() || !kept.append(record))
      OERROR(CANNOT_DECOMPRESS);
  }
}

// The file cfitsio opens for a tile-compressed HDU, and the HDU's index there.
struct TiledSource {
  std::string file;
  int64_t index;
};

// A plain file is opened by its name, the HDU in place. The scratch file of a gzip input
// (content) is opened through its descriptor: its first record, left for a primary, takes an empty
// primary header, and the HDU after it is the first extension.
TiledSource tiled_source(const hdu::Walk& walk, const std::string& file, int content) {
  if (content < 0) return {file, walk.index()};
  static_assert(EXTENSION_SKIP == 1);  // the empty primary fills the room left
  fmtio::Record record{};
  record.fill(' ');
  constexpr std::string_view CARDS[] = {"SIMPLE  =                    T",
                                        "BITPIX  =                    8",
                                        "NAXIS   =                    0", "END"};
  for (std::size_t n = 0; n < std::size(CARDS); ++n)
    std::memcpy(record.data() + n * cards::COLUMNS, CARDS[n].data(), CARDS[n].size());
  if (!fmtio::write_scratch(content, 0, record)) OERROR(CANNOT_DECOMPRESS);
  return {"/proc/self/fd/" + std::to_string(content), 1};
}

// A tile-compressed image selected: the unit's records become the image funpack restores from it,
// in a scratch file, read as the selected HDU (or, for fpack's copy of a primary image, as the
// primary), or the plane of it that the section names. content is the scratch file of a gzip
// input, which holds the HDU and keeps the primary's header apart already; -1 for a plain file.
InputFile unpack_tiles(int32_t unit, const hdu::Walk& walk, const std::string& file, int content,
                       const Section& section) {
  const int fd = fmtio::open_scratch();
  if (fd < 0) OERROR(CANNOT_DECOMPRESS);
  tiles::Image image;
  const TiledSource source = tiled_source(walk, file, content);
  if (!tiles::unpack(source.file, source.index, walk.index() == 1, fd, image))
    OERROR(CANNOT_DECOMPRESS);
  if (!image.primary && content < 0) keep_primary_header(unit, walk.primary_header_records());
  if (fmtio::replace_content(unit, fd) != fmtio::STATUS_OK) OERROR(CANNOT_DECOMPRESS);
  if (image.primary) {
    cut_restored_plane(unit, true, section);
    return {false, false, false, file};
  }
  // The unit is open for reading and both figures are counts: the window is never refused.
  const int windowed = fmtio::set_window(unit, 0, image.header_records + image.data_records);
  assert(windowed == fmtio::STATUS_OK);
  static_cast<void>(windowed);
  cut_restored_plane(unit, false, section);
  primary.unit = unit;
  primary.records = walk.primary_header_records();
  return {true, image.inherits, false, file};
}

bool tile_compressed(const hdu::Walk& walk) {
  // The library is loaded only for an HDU that needs it.
  return walk.index() != 0 && walk.xtension() == "BINTABLE" && walk.zimage() && tiles::available();
}

}  // namespace

InputFile open_input(std::string_view name, int32_t unit) {
  if (primary.fd >= 0) close(primary.fd);  // of an earlier input of this process
  primary = {};
  Section section;
  const Name parts = without_section(split_name(name), section.text);
  section.tail = parts.selection + section.text;
  if (fmtio::open_old(unit, parts.file) != fmtio::STATUS_OK)
    OERROR(CANNOT_OPEN, hints::cannot_open(parts.file));
  const bool selecting = !section.tail.empty();
  hdu::Selection selection;
  selection.by_number = true;  // without a selection, the primary
  if (!parts.selection.empty() && !hdu::parse_selection(parts.selection, selection))
    no_hdu(section.tail);
  if (!section.text.empty() && !plane::parse_section(section.text, section.numbers))
    no_hdu(section.tail);
  hdu::Walk walk(selection);
  const bool compressed = fmtio::is_gzip(unit);
  int content = -1;  // the scratch file of a compressed input
  bool found = false;
  if (compressed) {
    found = unpack(unit, walk, selecting, content);
  } else if (selecting) {
    found = hdu::find_in_file(unit, walk);
  }
  const InputFile whole{false, false, compressed, parts.file};
  if (!selecting) return whole;
  if (!found) no_hdu(section.tail);
  if (walk.index() == 0) {
    cut_plane(unit, walk, true, section);
    return whole;
  }
  if (tile_compressed(walk)) return unpack_tiles(unit, walk, parts.file, content, section);
  const int64_t skip = compressed ? EXTENSION_SKIP : walk.first_record() - 1;
  // The unit is open for reading and both figures are counts: the window is never refused.
  const int windowed = fmtio::set_window(unit, skip, walk.header_records() + walk.data_records());
  assert(windowed == fmtio::STATUS_OK);
  static_cast<void>(windowed);
  cut_plane(unit, walk, false, section);
  primary.unit = unit;
  primary.records = walk.primary_header_records();
  return {true, walk.inherits(), compressed, parts.file};
}

int64_t primary_header_records() { return primary.records; }

int read_primary_record(int64_t n, fmtio::Record& record) {
  if (n < 1 || n > primary.records) return fmtio::STATUS_BAD_RECORD;
  const int64_t offset = (n - 1) * RECORD_BYTES;
  std::size_t got = 0;
  const int status = primary.fd >= 0
                         ? fmtio::read_fully(primary.fd, record.data(), record.size(), offset, got)
                         : fmtio::read_bytes(primary.unit, offset, record, got);
  if (status != fmtio::STATUS_OK) return status;
  return got == record.size() ? fmtio::STATUS_OK : fmtio::STATUS_READ_FAILED;
}
