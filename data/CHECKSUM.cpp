#include "data/CHECKSUM.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "data/LOOPS.h"

namespace checksum {

namespace {

// The words of a piece are summed in 64 bits, where no carry is lost for 2^32 words; the carries
// are folded back in once.
constexpr std::size_t PIECE_WORDS = std::size_t{1} << 30;

ZORCVT_LOOP_BODY uint64_t word_sum_body(const unsigned char* __restrict bytes, std::size_t words) {
  uint64_t s = 0;
  for (std::size_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    s += w;
  }
  return s;
}
ZORCVT_WIDE_COPY uint64_t word_sum_wide(const unsigned char* bytes, std::size_t words) {
  return word_sum_body(bytes, words);
}

uint32_t folded(uint64_t s) {
  while (s >> 32) s = (s & 0xFFFFFFFFu) + (s >> 32);
  return static_cast<uint32_t>(s);
}

}  // namespace

uint32_t sum(const unsigned char* bytes, std::size_t n, uint32_t from) {
  for (std::size_t words = n / 4; words > 0;) {
    const std::size_t w = std::min(words, PIECE_WORDS);
    const uint64_t s = loops::wide() ? word_sum_wide(bytes, w) : word_sum_body(bytes, w);
    from = add(from, folded(s));
    bytes += 4 * w;
    words -= w;
  }
  return from;
}

// Each byte of the complement is spread over four characters from "0" on, the first taking the
// remainder; pairs that would hit a punctuation character move one up and one down, which keeps
// their sum. The four characters of byte i stand at places i, i + 4, i + 8, i + 12, and the whole
// is turned one place to the right for the text's start 3 bytes past a word.
std::array<char, CHARS> text(uint32_t sum) {
  constexpr unsigned char EXCLUDED[] = {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40,
                                        0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};
  const auto excluded = [&EXCLUDED](int ch) {
    return std::find(std::begin(EXCLUDED), std::end(EXCLUDED), ch) != std::end(EXCLUDED);
  };
  const uint32_t value = ~sum;
  std::array<char, CHARS> chars;
  for (int i = 0; i < 4; ++i) {
    const int byte = static_cast<int>((value >> (8 * (3 - i))) & 0xFF);
    int ch[4];
    std::fill(std::begin(ch), std::end(ch), byte / 4 + '0');
    ch[0] += byte % 4;
    for (bool moved = true; moved;) {
      moved = false;
      for (int j = 0; j < 4; j += 2) {
        while (excluded(ch[j]) || excluded(ch[j + 1])) {
          ++ch[j];
          --ch[j + 1];
          moved = true;
        }
      }
    }
    for (int j = 0; j < 4; ++j)
      chars[static_cast<std::size_t>((4 * j + i + 1) % 16)] = static_cast<char>(ch[j]);
  }
  return chars;
}

}  // namespace checksum
