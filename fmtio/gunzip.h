// gzip input: a file whose first two bytes are 1F 8B holds a gzip stream (a ".fits.gz" file), read
// here decompressed. Every member of the stream is decompressed in order, and the inflate checks
// each member's CRC-32 and length; zero bytes after the last member are ignored (tape padding),
// any other byte there is damage. Content that is itself gzip is passed on as it is. The inflate is
// ISA-L's where the build found it (ZORCVT_ISAL_INFLATE), two to three times as fast as zlib's,
// which serves otherwise; both take the same streams and refuse the same damage.
//
// Memory stays constant whatever the size: the inflate's state, a fixed input block and two fixed
// output blocks, one filled by the inflate while a second thread gives the other to the caller. On
// a terminal the progress line shows the phase "Unpacking" over the compressed bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace fmtio {

// Whether the file of the input unit starts with the two bytes of a gzip stream.
bool is_gzip(int32_t unit);

// The decompressed content, a piece at a time in order, to the caller, which gives false when it
// cannot keep a piece. It is called on a thread of its own with every signal blocked (on the
// calling thread when the system refuses the thread), one call at a time, and never again after
// it gave false; the calling thread alone looks at the interrupt meanwhile.
using TakeContent = std::function<bool(std::span<const unsigned char>)>;

// Decompresses the whole file of unit, which is_gzip has recognised, up to the size it had when it
// was opened. True when the stream is sound to that end and take kept every piece; false when it
// is damaged, a check value or a length does not match, it ends early, a read of the file fails
// or the file ends before that size, or take gave false. Looks at the interrupt between blocks.
[[nodiscard]] bool gunzip(int32_t unit, const TakeContent& take);

}  // namespace fmtio
