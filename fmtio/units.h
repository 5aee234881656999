// All units by number: the console units (console.h) and the record files on units 21 and 22
// (records.h), closed one by one or as a set at an end of the run.
#pragma once

#include <cstdint>

namespace fmtio {

// Closes a unit of either kind and returns the status; a unit that is not connected, or is no
// unit of this program, is left alone (status 0).
[[nodiscard]] int close_any_unit(int32_t unit);

// Closes every unit, files first, console units last, and gives the first failure with the unit
// it happened on (failed_unit, left as it was when all succeed).
[[nodiscard]] int close_all_units(int32_t& failed_unit);

// The units at the end of a failed run (ending.h): removes the files this run created, then
// closes the console units, ignoring failures (the terminal may be gone). The record files stay
// open until the process ends (ending.cpp says why).
void abandon_units();

}  // namespace fmtio
