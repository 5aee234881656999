// MREAD: opens the input FITS file on unit through the front door (MINPUT.h: a selected HDU, a
// gzip file; read-only, left open for MDATA), reads and echoes its header records up to the END
// card, checks the first five cards (asking the 16-bit question), parses the keyword cards into
// HDRVAL (with the coordinate cards the output carries whole, and for an extension with INHERIT =
// T those of the primary header it lacks), works out the data record layout
// and has the data scanned for DATAMIN and DATAMAX (MSCAN). Returns only on success; every failure
// ends the run. before_scan, when given, runs once the header is complete and checked, just before
// the scan: the work that may overlap the scan begins there. options are those of the command
// line that change the reading.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "header/MSCAN.h"

struct ReadOptions {
  bool yes = false;            // the 16-bit question is answered "y" without reading the answer
  bool fits_defaults = false;  // BSCALE is 1 until a BSCALE card says otherwise
  CodeRange range;             // the span of the codes, which the scan settles
};

void MREAD(std::string_view name, int32_t unit, const std::function<void()>& before_scan = {},
           const ReadOptions& options = {});
