// MINPUT: the input's front door, below the input stage. It opens the input named on the command
// line on a record unit and shapes what the unit's records are, so that MREAD and MDATA read one
// image from record 1 on whatever the file holds:
//
// - A name that names nothing (lstat fails) and ends in "]" selects one HDU (header/HDU.h) of the
//   file named by the part before its last "[", when that part is not empty. The records of the
//   selected extension are numbered from its own first record and end where its data end; a
//   selected primary HDU is read exactly as the file without a selection.
// - A gzip file (fmtio/gunzip.h) is read decompressed, from a scratch file (fmtio/scratch.h) that
//   holds what the conversion needs: the records the input stage reads of the selected HDU, or
//   without a selection of the primary HDU, its header and data. The rest of the stream is still
//   decompressed and checked to its end, only counted. With a selection, a second scratch file
//   keeps the primary's header records, which an extension may inherit cards from.
//
// Every failure ends the run before the first line of the transcript: a file that cannot be
// opened ("MREAD: FITS file cannot be opened"), a damaged stream or an unusable temporary
// directory ("MREAD: Cannot decompress FITS file"), a selection that names no HDU ("MREAD: No HDU
// [SELECTION] in FITS file").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fmtio/records.h"

struct InputFile {
  bool extension = false;   // the records are those of an extension, whose card 1 is XTENSION
  bool inherits = false;    // an extension whose first INHERIT card holds T
  bool compressed = false;  // gzip: the records are a scratch file of the selected HDU
  std::string file;         // the name before the selection, or the whole name
};

InputFile open_input(std::string_view name, int32_t unit);

// The header records of the primary HDU when open_input selected an extension (0 otherwise), and
// record n (1 .. that count) of them, read one at a time wherever the extension's records come
// from: the cards an extension with INHERIT = T lacks are the primary's. A record that cannot be
// read gives a status other than STATUS_OK.
int64_t primary_header_records();
[[nodiscard]] int read_primary_record(int64_t n, fmtio::Record& record);
