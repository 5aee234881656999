// CFITSIO: cfitsio's functions that tile-compressed images are read with, from its shared library
// loaded at the first use. Linked the usual way, the library and the ones it needs (libcurl and
// its TLS stack among them, some thirty in all) would be loaded and relocated at the start of
// every run, which more than doubles the time of a conversion of a small image; a run that meets
// no tile-compressed image never loads them.
#pragma once

#include <fitsio.h>

namespace cfitsio {

// Each function as its member name, with the library's symbol that it is.
#define ZORCVT_CFITSIO_FUNCTIONS(F)                    \
  F(open_diskfile, ffdkopn)                            \
  F(close_file, ffclos)                                \
  F(create_file, ffinit)                               \
  F(create_img, ffcrim)                                \
  F(create_hdu, ffcrhd)                                \
  F(movabs_hdu, ffmahd)                                \
  F(read_keyword, ffgkey)                              \
  F(update_key_lng, ffukyj)                            \
  F(get_hdrspace, ffghsp)                              \
  F(read_record, ffgrec)                               \
  F(is_compressed_image, fits_is_compressed_image)     \
  F(img_decompress_header, fits_img_decompress_header) \
  F(get_img_paramll, ffgiprll)                         \
  F(get_tile_dim, fits_get_tile_dim)                   \
  F(set_bscale, ffpscl)                                \
  F(read_subset, ffgsv)

struct Library {
#define ZORCVT_CFITSIO_MEMBER(name, symbol) decltype(&symbol) name;
  ZORCVT_CFITSIO_FUNCTIONS(ZORCVT_CFITSIO_MEMBER)
#undef ZORCVT_CFITSIO_MEMBER
};

// The functions, or nullptr when the library cannot be loaded or lacks one of them: the program
// then reads tile-compressed images as a build without cfitsio does. Loaded once per process.
const Library* library();

}  // namespace cfitsio
