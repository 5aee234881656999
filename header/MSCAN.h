// MSCAN: the data scan of the input open on unit, once MREAD has read and checked its header and
// set the record layout in HDRVAL. Reads data records NHDREC+1 .. LASTREC (NPERREC values each,
// NLAST in the last) in a chunked pass with the progress line, sets HDRVAL.DATAMIN and DATAMAX to
// the extremes of the defined values (integer codes as code * BSCALE + BZERO), each rounded to 32
// bits, and shows them as "Data max and min = ". With no defined value they stay 1.0E34 and
// -1.0E34. A record that cannot be read ends the run with MREAD's message, the scan being part of
// the reading stage. Returns only on success.
#pragma once

#include <cstdint>

void MSCAN(int32_t unit);
