// One plane of a cube, named by an image section at the end of an input name: "[*,*,k]" for a
// 3-D image, "[*,*,k,l]" for a 4-D one, one number (ASCII digits, 1 to NAXISn) for each axis
// after the first two. The plane is read as the one-plane cube that cfitsio's image-section copy
// writes: its header is rebuilt as that copy writes it (the mandatory cards anew, NAXISn = 1
// beyond the second axis, the other cards in order less the structural and compression ones, and
// CRPIXn of a cut axis moved to the plane), and the plane's data follow it in a scratch file that
// takes the place of the input's records.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "header/HDU.h"

namespace plane {

// Whether the bracketed text, "[" to "]" included, is an image section (it holds a "*").
bool is_section(std::string_view text);

// The numbers of the section for axes 3 on, into numbers; false when the text has not the form
// "[*,*,N...]" (at least one N of ASCII digits, no blanks), which names no HDU.
bool parse_section(std::string_view text, std::vector<int64_t>& numbers);

// Replaces the records of the unit, whose record 1 is the first header record of the HDU the walk
// found, by the plane's header and data, written as a primary HDU or as an image extension. False
// when the numbers do not fit the HDU's axes (which then names no HDU); a scratch file or a read
// that fails ends the run.
bool select_plane(int32_t unit, const hdu::Walk& walk, bool as_primary,
                  const std::vector<int64_t>& numbers);

}  // namespace plane
