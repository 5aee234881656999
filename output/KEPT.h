// The cards of the input header that the output keeps after its own cards (--keep-header), as
// FITS copies keep a header: every card of the header records up to END, in their order, but the
// structure (SIMPLE, XTENSION, BITPIX, NAXIS, NAXISn, EXTEND, PCOUNT, GCOUNT, GROUPS, END, WCSAXES
// and WCSAXESa), the scaling (BSCALE, BZERO, BLANK, DATAMIN, DATAMAX), the checksums (CHECKSUM,
// DATASUM), INHERIT, each keyword but COMMENT that the output's own cards hold, and every card of
// a value keyword after its first (for a record-valued card, "FIELD: number", after the first
// with its keyword and FIELD). Commentary cards (COMMENT, HISTORY, blank keywords, CONTINUE) and
// HIERARCH cards are all kept.
//
// A selected extension that inherits from the primary header (HDRVAL.INHERITS) is followed by
// the primary's cards of the same kinds whose keywords the extension's header does not hold,
// after the card "COMMENT   Cards inherited from the primary header" when there is any (the
// extension holds no keyword of a commentary card).
//
// The cards are read again from the header records each time, so that memory stays the same
// whatever the headers' lengths.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "fmtio/records.h"

// Calls keep with each kept card of the header records 1 .. HDRVAL.NHDREC of in_unit, then of
// the primary header it inherits from, all 80 columns as they stand. own holds the output's own
// cards 1 .. own_count. A record that cannot be read again ends the run.
void kept_cards(int32_t in_unit, const fmtio::Record& own, int own_count,
                const std::function<void(std::string_view card)>& keep);
