// MDATA: converts the data records of in_unit into 16-bit records of out_unit from record 2 on,
// checks that the input did not change since it was opened, and hands every output record to the
// system; the output is left open, without its name (MWRITE.h: name_output).
// Returns only on success; every failure ends the run through OERROR.
#pragma once

#include <cstdint>
#include <string_view>

void MDATA(int32_t out_unit, int32_t in_unit);

// Before the scan: 16-bit data begin their copy into the output while the scan reads them, into
// the file that MWRITE then keeps for the name `output` (records.h: open_unnamed); MDATA then
// waits for that copy and carries on from where it stopped. Other data, one thread, an output name
// that exists already or a system that cannot do it leave everything to MDATA.
void begin_copy_ahead(std::string_view output, int32_t out_unit, int32_t in_unit);
