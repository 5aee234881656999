#include "header/TILES.h"

#ifdef ZORCVT_TILES
#include "header/CFITSIO.h"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "fmtio/records.h"
#include "fmtio/scratch.h"
#include "header/CARD.h"

namespace tiles {

#ifndef ZORCVT_TILES

bool available() { return false; }
bool unpack(const std::string&, int64_t, bool, int, Image&) { return false; }

#else

namespace {

using fmtio::RECORD_BYTES;

// Called only once available() has found the library.
const cfitsio::Library& fits() { return *cfitsio::library(); }

constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 22;  // the pixels of one read

// The pixels of one read, then the same bytes big-endian.
alignas(8) std::array<unsigned char, CHUNK_BYTES> chunk;

using Scratch = fmtio::ScratchEnd;

// cfitsio's type code for the pixels of an image of this BITPIX; 0 for none.
int datatype_of(int bitpix) {
  switch (bitpix) {
    case BYTE_IMG:
      return TBYTE;
    case SHORT_IMG:
      return TSHORT;
    case LONG_IMG:
      return TINT;
    case LONGLONG_IMG:
      return TLONGLONG;
    case FLOAT_IMG:
      return TFLOAT;
    case DOUBLE_IMG:
      return TDOUBLE;
    default:
      return 0;
  }
}

// The uncompressed header as cfitsio restores it into a header of its own in memory, written as
// records; the cards funpack adds no further.
bool write_header(fitsfile* in, bool primary, Scratch& out, Image& image, int& status) {
  fitsfile* header = nullptr;
  if (fits().create_file(&header, "mem://", &status) != 0) return false;
  // An extension's header follows an empty primary, where cfitsio writes XTENSION for it.
  if (!primary) static_cast<void>(fits().create_img(header, BYTE_IMG, 0, nullptr, &status));
  if (!primary) static_cast<void>(fits().create_hdu(header, &status));
  static_cast<void>(fits().img_decompress_header(in, header, &status));
  int cards = 0;
  static_cast<void>(fits().get_hdrspace(header, &cards, nullptr, &status));
  std::array<char, FLEN_CARD> card{};
  for (int n = 1; n <= cards && status == 0; ++n) {
    if (fits().read_record(header, n, card.data(), &status) != 0) break;
    const cards::Line line = cards::padded(card.data());
    const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
    if (!image.inherits && text.starts_with("INHERIT =") && text[cards::FIXED_LAST - 1] == 'T')
      image.inherits = true;
    if (!out.append(line)) status = WRITE_ERROR;
  }
  // cfitsio fills the data of an image it closes: without axes the header leaves no data to
  // fill, which would take the image's size in memory.
  int closed = 0;
  static_cast<void>(fits().update_key_lng(header, "NAXIS", 0, nullptr, &closed));
  static_cast<void>(fits().close_file(header, &closed));
  if (status != 0) return false;
  if (!out.append(cards::padded("END")) || !out.pad(' ')) return false;
  image.header_records = out.written / static_cast<int64_t>(RECORD_BYTES);
  return true;
}

// The corners of a box of pixels, counted from 1 on each axis.
using Corner = std::array<long, 9>;
using Axes = std::array<LONGLONG, 9>;

// Moves first past the box of one plane that ends at last: along the row, then down the plane's
// rows, then to the next plane; false after the last box.
bool next_box(Corner& first, const Corner& last, const Axes& axes, int naxis) {
  if (last[0] < axes[0]) {
    first[0] = last[0] + 1;
    return true;
  }
  first[0] = 1;
  for (std::size_t n = 1; n < static_cast<std::size_t>(naxis); ++n) {
    first[n] = last[n] + 1;
    if (first[n] <= axes[n]) return true;
    first[n] = 1;
  }
  return false;
}

// The pixels, a box of one plane at a time: as many whole rows as a row of tiles holds where they
// fit in the chunk, a row in pieces where one does not. cfitsio reads such boxes of images of every
// number of axes the convention allows, where its reads of a run of pixels stop at three.
bool write_data(fitsfile* in, Scratch& out, Image& image, int& status) {
  int bitpix = 0;
  int naxis = 0;
  Axes axes{};
  if (fits().get_img_paramll(in, static_cast<int>(axes.size()), &bitpix, &naxis, axes.data(),
                             &status) != 0 ||
      naxis > static_cast<int>(axes.size()))
    return false;
  const int type = datatype_of(bitpix);
  if (type == 0) return false;
  const auto width = static_cast<LONGLONG>(std::abs(bitpix) / 8);
  LONGLONG pixels = naxis > 0 ? 1 : 0;
  for (int n = 0; n < naxis; ++n) pixels *= axes[static_cast<std::size_t>(n)];
  Corner tile{};
  static_cast<void>(fits().get_tile_dim(in, naxis, tile.data(), &status));
  const LONGLONG most = static_cast<LONGLONG>(CHUNK_BYTES) / width;
  LONGLONG rows = 1;  // of a box: a row of tiles, or as many rows as fit in the chunk
  if (pixels > 0 && naxis >= 2 && axes[0] <= most)
    rows = std::clamp<LONGLONG>(tile[1], 1, most / axes[0]);
  fits().set_bscale(in, 1.0, 0.0, &status);
  // Undefined float pixels come out as NaN; integers come out as stored, their BLANK kept.
  float nan_float = std::nanf("");
  double nan = std::nan("");
  void* null = type == TFLOAT    ? static_cast<void*>(&nan_float)
               : type == TDOUBLE ? static_cast<void*>(&nan)
                                 : nullptr;
  Corner first{};
  Corner last{};
  Corner stride{};
  first.fill(1);
  stride.fill(1);
  for (bool more = pixels > 0; more && status == 0; more = next_box(first, last, axes, naxis)) {
    last = first;
    last[0] = static_cast<long>(std::min<LONGLONG>(axes[0], first[0] + most - 1));
    if (naxis >= 2) last[1] = static_cast<long>(std::min<LONGLONG>(axes[1], first[1] + rows - 1));
    const LONGLONG count = static_cast<LONGLONG>(last[0] - first[0] + 1) * (last[1] - first[1] + 1);
    int any = 0;
    if (fits().read_subset(in, type, first.data(), last.data(), stride.data(), null, chunk.data(),
                           &any, &status) != 0)
      break;
    const auto bytes = static_cast<std::size_t>(count * width);
    for (std::size_t at = 0; at < bytes; at += static_cast<std::size_t>(width))
      std::reverse(chunk.data() + at, chunk.data() + at + width);
    if (!out.append(std::span(chunk).first(bytes))) return false;
  }
  if (status != 0 || !out.pad(0)) return false;
  image.data_records = out.written / static_cast<int64_t>(RECORD_BYTES) - image.header_records;
  return true;
}

}  // namespace

bool available() { return cfitsio::library() != nullptr; }

bool unpack(const std::string& file, int64_t index, bool first_extension, int fd, Image& image) {
  image = {};
  fitsfile* in = nullptr;
  int status = 0;
  if (index >= INT32_MAX || fits().open_diskfile(&in, file.c_str(), READONLY, &status) != 0)
    return false;
  int type = 0;
  static_cast<void>(fits().movabs_hdu(in, static_cast<int>(index + 1), &type, &status));
  char zsimple[FLEN_VALUE] = "";
  int missing = 0;
  static_cast<void>(fits().read_keyword(in, "ZSIMPLE", zsimple, nullptr, &missing));
  image.primary = first_extension && missing == 0 && std::string_view(zsimple) == "T";
  Scratch out{fd};
  bool sound = status == 0 && fits().is_compressed_image(in, &status) &&
               write_header(in, image.primary, out, image, status) &&
               write_data(in, out, image, status);
  int closed = 0;
  static_cast<void>(fits().close_file(in, &closed));
  return sound;
}

#endif

}  // namespace tiles
