// The copy ahead: copy_records (records.h) of count records on a thread of its own while the
// program goes on, ending at the first failure. One runs at a time. It touches nothing of the two
// units but their files, so the program goes on using both units meanwhile, but for the output
// records it copies; a close of either unit, or open_new dropping an output that has not taken its
// name, stops the copy first.
#pragma once

#include <chrono>
#include <cstdint>

namespace fmtio {

// Begins the copy of records n_in .. n_in+count-1 of in_unit to out_unit as records n_out ...
// Returns a status: an unconnected unit, a run that copy_records refuses, a copy already begun
// or a thread the system refuses.
[[nodiscard]] int start_copy(int32_t out_unit, int64_t n_out, int32_t in_unit, int64_t n_in,
                             int64_t count);

// Waits up to `wait` for the copy to end and sets copied to the records it has copied so far,
// whole and in order; returns true once the copy has ended, and the copied records then count as
// records of the output unit. With no copy begun, or when the file it wrote was dropped, it
// returns true with copied 0. The failure that ended a copy is not kept: the same copy made again
// from where it stopped meets it again.
bool wait_copy(std::chrono::milliseconds wait, int64_t& copied);

// Whether a copy ahead has begun and not yet ended.
bool copy_running();

}  // namespace fmtio
