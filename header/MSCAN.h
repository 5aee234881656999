// MSCAN: the data scan of the input open on unit, once MREAD has read and checked its header and
// set the record layout in HDRVAL. Reads data records NHDREC+1 .. LASTREC (NPERREC values each,
// NLAST in the last) in a chunked pass with the progress line, sets HDRVAL.DATAMIN and DATAMAX to
// the extremes of the defined values (integer codes as code * BSCALE + BZERO), each rounded to 32
// bits, and shows them as "Data max and min = ". With no defined value they stay 1.0E34 and
// -1.0E34. A record that cannot be read ends the run with MREAD's message, the scan being part of
// the reading stage. Returns only on success.
//
// A range of the codes other than the data's extremes (range) replaces DATAMIN and DATAMAX once
// the line is shown, and sets HDRVAL.LIMITED: a given range, or the percentiles of the defined
// values, found in the same pass (16-bit data, which are copied, keep their own).
#pragma once

#include <cstdint>
#include <string_view>

// The span of the output codes the command line asks for.
struct CodeRange {
  enum class Kind { DATA, GIVEN, CLIP };
  Kind kind = Kind::DATA;  // the data's extremes, LOW..HIGH, or the percentiles P and 100-P
  float low = 0.0f;
  float high = 0.0f;
  std::string_view percent;  // P as given, a text fmtio::parse_clip_percent accepts
};

void MSCAN(int32_t unit, const CodeRange& range = {});
