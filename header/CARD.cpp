#include "header/CARD.h"

#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/text.h"

namespace cards {

std::string_view of(const fmtio::Record& record, int k) {
  return {reinterpret_cast<const char*>(record.data()) + static_cast<std::size_t>(k - 1) * COLUMNS,
          COLUMNS};
}
std::span<char> of(fmtio::Record& record, int k) {
  return {reinterpret_cast<char*>(record.data()) + static_cast<std::size_t>(k - 1) * COLUMNS,
          COLUMNS};
}

void echo(const fmtio::Record& record, int count) {
  for (int k = 1; k <= count; ++k) {
    fmtio::write_list(fmtio::UNIT_STDOUT,
                      {fmtio::text(fmtio::printable(fmtio::columns(of(record, k), 1, COLUMNS - 1)))});
  }
}

}  // namespace cards
