/*
 * Views a header record as cards and text without copying: both forms of of() point into the
 * caller's record, so the result must not outlive it, and k must lie in 1..36. Card 36, for
 * example, starts at byte 35 x 80 = 2800.
 */
#include "header/CARD.h"

#include <algorithm>
#include <string>

#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/text.h"

namespace cards {

Line padded(std::string_view text) {
  Line line;
  line.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), line.size()), line.begin());
  return line;
}

std::string_view of(const fmtio::Record& record, int k) {
  return {reinterpret_cast<const char*>(record.data()) + static_cast<std::size_t>(k - 1) * COLUMNS,
          COLUMNS};
}
std::span<char> of(fmtio::Record& record, int k) {
  return {reinterpret_cast<char*>(record.data()) + static_cast<std::size_t>(k - 1) * COLUMNS,
          COLUMNS};
}

int cards_before_end(const fmtio::Record& record) {
  // Three letters and seven blanks fill the ten columns of key_of, so a longer keyword such as
  // "ENDING" does not match.
  constexpr std::string_view END_KEY = "END       ";
  for (int k = PER_RECORD; k >= 1; --k)
    if (key_of(of(record, k)) == END_KEY) return k - 1;
  return -1;
}

void echo(const fmtio::Record& record, int count, std::source_location where) {
  for (int k = 1; k <= count; ++k) {
    const std::string shown = fmtio::printable(of(record, k).substr(0, COLUMNS - 1));
    fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars(shown)}, where);
  }
}

}  // namespace cards
