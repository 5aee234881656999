// The FITS checksum convention: the 32-bit ones' complement sum of a run of bytes taken as
// big-endian words, and the 16-character text that makes the sum of a whole HDU -0 (all ones)
// once it stands in its CHECKSUM card. Sums of separate runs combine with add in any order,
// as long as each run starts at a multiple of 4 bytes from the start of the HDU.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace checksum {

constexpr std::size_t CHARS = 16;

// The ones' complement sum of two sums.
constexpr uint32_t add(uint32_t a, uint32_t b) {
  const uint64_t s = uint64_t{a} + b;
  return static_cast<uint32_t>((s & 0xFFFFFFFFu) + (s >> 32));
}

// The sum of n bytes (a multiple of 4) from `bytes` on, added to `from`.
uint32_t sum(const unsigned char* bytes, std::size_t n, uint32_t from = 0);

// The CHECKSUM text of an HDU whose sum, with "0000000000000000" in its CHECKSUM card, is sum. The
// text's first character stands 3 bytes past a multiple of 4 (column 12 of a card).
std::array<char, CHARS> text(uint32_t sum);

}  // namespace checksum
