// Hints: what a fatal stop of the input or output stage knows of the cause or the remedy, as the
// line that follows its message (driver/OERROR.h: show_hint); "" where nothing useful is known.
// Each one names a remedy that exists: an option or selection of this program, or a tool the
// README shows. They look at the files again only once the run has failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "header/MINPUT.h"

namespace hints {

// The file opened, or the output name created, and the system's reason ("No such file or
// directory", "Permission denied", "Is a directory", "File exists" ...), found again by stat.
std::string cannot_open(std::string_view file);
std::string cannot_create(std::string_view name);
// The output name exists already.
std::string output_exists();

// The unit's records end before the image's last record (HDRVAL.LASTREC).
std::string short_image(int32_t unit);

// Card c refused in the header that opens the unit's records, read from input (name as given):
// a primary with NAXIS = 0 (its image extensions), a table or a tile-compressed image selected, a
// cube. "" for every other refusal.
std::string refused(std::string_view c, std::string_view name, const InputFile& input,
                    int32_t unit);

// BSCALE is 0 after the header's records 1 .. records were read: the hint when no BSCALE card
// stands there.
std::string bad_bscale(int32_t unit, int64_t records);

}  // namespace hints
