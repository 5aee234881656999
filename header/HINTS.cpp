#include "header/HINTS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "data/PIXEL.h"
#include "fmtio/records.h"
#include "fmtio/text.h"
#include "header/CARD.h"
#include "header/HDRVAL.h"
#include "header/HDU.h"
#include "header/TILES.h"

namespace hints {

namespace {

constexpr int MAX_LISTED = 5;  // image extensions named after a primary without an image
constexpr std::string_view FUNPACK =
    ": unpack it first with funpack (libcfitsio-bin), as the README shows";

std::string shown(std::string_view name) { return fmtio::without_controls(name); }

std::string because(std::string_view what, std::string_view name, int error) {
  return fmtio::join({what, shown(name), ": ", std::strerror(error)});
}

// The directory part of a name, "." when it has none.
std::string directory_of(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(name.substr(0, slash));
}

// The header that opens the unit's records, walked alone.
hdu::Walk first_header(int32_t unit) {
  hdu::Selection first;
  first.by_number = true;  // HDU 0 of the records: the selected one
  hdu::Walk walk(first);
  static_cast<void>(hdu::find_in_file(unit, walk));  // the figures are what matters here
  return walk;
}

bool converts(int64_t bitpix) {
  return pixel::with_type(bitpix, [](auto) {});
}

// "x.fits[2] (SCI)": the selection that names an HDU, and its EXTNAME.
std::string selection_of(std::string_view file, const hdu::Walk& walk) {
  std::string text = fmtio::join({shown(file), "[", std::to_string(walk.index()), "]"});
  if (!walk.extname().empty()) text += fmtio::join({" (", shown(walk.extname()), ")"});
  return text;
}

// A primary without an image: the image extensions the file holds that the program converts
// (tile-compressed ones too where the build decompresses them), as the selections to type; else
// its tile-compressed images, for funpack. A gzip input's records hold the
// primary alone, so there only the form of a selection is known.
std::string no_image(const InputFile& input, int32_t unit) {
  constexpr std::string_view NONE = "the primary HDU holds no image (NAXIS = 0)";
  std::string images;
  std::string packed;
  int listed = 0;
  int more = 0;
  int64_t extensions = 0;
  hdu::Selection none;
  none.by_number = true;
  none.number = INT64_MAX;  // no HDU: the walk passes every header
  hdu::Walk walk(none);
  static_cast<void>(hdu::find_in_file(unit, walk, [&](const hdu::Walk& hdu) {
    if (hdu.index() == 0) return;
    ++extensions;
    const bool tiled = hdu.xtension() == "BINTABLE" && hdu.zimage();
    if ((hdu.xtension() == "IMAGE" && hdu.naxis() >= 2 && converts(hdu.bitpix())) ||
        (tiled && tiles::available())) {
      if (listed == MAX_LISTED) {
        ++more;
        return;
      }
      images += fmtio::join({listed == 0 ? "" : ", ", selection_of(input.file, hdu)});
      ++listed;
    } else if (tiled && packed.empty()) {
      packed = selection_of(input.file, hdu);
    }
  }));
  if (!images.empty()) {
    if (more > 0) images += fmtio::join({" and ", std::to_string(more), " more"});
    return fmtio::join({NONE, "; its images: ", images});
  }
  if (!packed.empty())
    return fmtio::join({NONE, "; ", packed, " is a tile-compressed image", FUNPACK});
  if (input.compressed && extensions == 0)
    return fmtio::join({NONE, "; an image extension is selected by number or EXTNAME, as ",
                        shown(input.file), "[1]"});
  return {};
}

// A selected extension that is no image.
std::string not_image(std::string_view name, int32_t unit) {
  const hdu::Walk walk = first_header(unit);
  if (walk.xtension() == "BINTABLE" && walk.zimage())
    return fmtio::join({shown(name), " is a tile-compressed image", FUNPACK});
  const std::string_view table = walk.xtension() == "BINTABLE" ? "a binary table"
                                 : walk.xtension() == "TABLE"  ? "an ASCII table"
                                                               : "";
  if (table.empty()) return {};
  return fmtio::join(
      {shown(name), " is ", table, ", not an image: select an image HDU by number or EXTNAME"});
}

// A cube: its planes, and the section that selects the first one.
std::string cube(std::string_view name, int32_t unit) {
  const hdu::Walk walk = first_header(unit);
  int64_t planes = 1;
  std::string section = "[*,*";
  std::string counts;
  for (int64_t n = 3; n <= walk.naxis(); ++n) {
    if (__builtin_mul_overflow(planes, walk.axis(n), &planes)) return {};
    section += ",1";
    counts += (n == 3 ? "" : " x ") + std::to_string(walk.axis(n));
  }
  if (planes <= 1) return {};
  const std::string shape = walk.naxis() > 3 ? " (" + counts + ")" : "";
  return fmtio::join({shown(name), " is a cube of ", std::to_string(planes), " planes", shape,
                      ": convert one at a time, the first as '", shown(name), section, "]'"});
}

}  // namespace

std::string cannot_open(std::string_view file) {
  const std::string path(file);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return because("cannot open ", file, errno);
  if (S_ISDIR(st.st_mode)) return because("cannot open ", file, EISDIR);
  if (!S_ISREG(st.st_mode))
    return fmtio::join(
        {"cannot open ", shown(file), ": not a regular file; copy what it holds into one first"});
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return because("cannot open ", file, errno);
  static_cast<void>(close(fd));  // only opened to find the reason: nothing was read
  return {};
}

std::string cannot_create(std::string_view name) {
  const std::string path(name);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return because("cannot create ", name, EEXIST);
  const std::string directory = directory_of(name);
  if (stat(directory.c_str(), &st) != 0) return because("cannot create ", name, errno);
  if (!S_ISDIR(st.st_mode)) return because("cannot create ", name, ENOTDIR);
  if (access(directory.c_str(), W_OK | X_OK) != 0) return because("cannot create ", name, errno);
  const std::string_view last = name.substr(name.find_last_of('/') + 1);
  const long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
  if (longest > 0 && last.size() > static_cast<std::size_t>(longest))
    return because("cannot create ", name, ENAMETOOLONG);
  return {};
}

std::string output_exists() {
  return "an existing file is never written over: remove it first, or name another output";
}

std::string short_image(int32_t unit) {
  return fmtio::join({"the file ends after record ", std::to_string(fmtio::record_count(unit)),
                      " of the ", std::to_string(HDRVAL.LASTREC),
                      " its header describes: it is cut short; copy it again from its source"});
}

std::string refused(std::string_view c, std::string_view name, const InputFile& input,
                    int32_t unit) {
  const std::string_view key = cards::key_of(c);
  if (key == "XTENSION= ") return not_image(name, unit);
  const std::string_view value = cards::fixed_value(c);
  const bool zero = value.find_first_not_of(' ') == value.size() - 1 && value.back() == '0';
  if (key == "NAXIS   = " && zero && !input.extension) return no_image(input, unit);
  if (key.starts_with("NAXIS") && key != "NAXIS   = " && key != "NAXIS1  = " && key != "NAXIS2  = ")
    return cube(name, unit);
  return {};
}

std::string bad_bscale(int32_t unit, int64_t records) {
  fmtio::Record record;
  for (int64_t n = 1; n <= records; ++n) {
    if (fmtio::read_record(unit, n, record) != fmtio::STATUS_OK) return {};
    const int before_end = cards::cards_before_end(record);
    const int count = before_end >= 0 ? before_end : cards::PER_RECORD;
    for (int k = 1; k <= count; ++k)
      if (cards::key_of(cards::of(std::as_const(record), k)) == "BSCALE  = ") return {};
  }
  return "the header holds no BSCALE card: --fits-defaults reads it as 1, as FITS defines it";
}

}  // namespace hints
