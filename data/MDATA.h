// MDATA: converts the data records of in_unit into 16-bit records of out_unit from record 2 on,
// checks that the input did not change since it was opened, and closes the output.
// Returns only on success; every failure ends the run through OERROR.
#pragma once

#include <cstdint>

void MDATA(int32_t out_unit, int32_t in_unit);
