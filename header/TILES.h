// TILES: a tile-compressed image (a BINTABLE with ZIMAGE = T) decompressed through cfitsio into a
// scratch file, as the FITS image funpack restores from it: its uncompressed header, as cfitsio
// writes it, then its data, a bounded number of pixels at a time in the image's own type with no
// scaling, written big-endian and padded to whole records.
#pragma once

#include <cstdint>
#include <string>

namespace tiles {

// What the scratch file holds.
struct Image {
  bool primary = false;   // the header begins with SIMPLE: fpack's copy of a primary image
  bool inherits = false;  // an extension whose first INHERIT card holds T
  int64_t header_records = 0;
  int64_t data_records = 0;
};

// Whether this build decompresses tile-compressed images.
bool available();

// Decompresses HDU index (0 the primary) of file into fd, from offset 0; false when cfitsio cannot
// read it or the scratch file cannot take it. first_extension: the HDU is the first extension of
// the input as the user named it, where fpack keeps its copy of a primary image.
[[nodiscard]] bool unpack(const std::string& file, int64_t index, bool first_extension, int fd,
                          Image& image);

}  // namespace tiles
