// MWRITE: computes OUTSCALE and OUTZERO, creates the output file on unit (never over an existing
// name), rebuilds the 36-card header from its template and the input's coordinate cards that it
// carries whole, echoes it up to "COMMENT 1" and writes it as record 1, leaving the file open.
// Returns only on success; every failure ends the run through OERROR.
#pragma once

#include <cstdint>
#include <string_view>

void MWRITE(std::string_view name, int32_t unit);
