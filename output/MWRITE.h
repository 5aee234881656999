// MWRITE: computes OUTSCALE and OUTZERO, creates the output file on unit for its name (never over
// an existing name), rebuilds the 36-card header from its template and the input's coordinate
// cards that it carries whole, echoes it up to "COMMENT 1" and writes it as record 1, leaving the
// file open. The file takes its name only at name_output, once it is complete.
// Both return only on success; every failure ends the run through OERROR.
#pragma once

#include <cstdint>
#include <string_view>

void MWRITE(std::string_view name, int32_t unit);

// Works out how many records the output header takes (HDRVAL.OUTHDREC), once the input header is
// read: the data follow them. With neither the input header kept nor a checksum it is one; the
// kept cards are read again from the input unit. MWRITE plans itself when nobody did before.
void plan_output_header();

// After the last record is written and the input checked: the output takes its name, never in
// place of anything that has it by then ("MWRITE: FITS file cannot be created"), and is closed
// ("MDATA: Cannot write to FITS file" when the close fails).
void name_output(int32_t unit);
