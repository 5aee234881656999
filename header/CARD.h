// Header cards, as both the input and the output stage see them: a header record holds 36 cards
// of 80 columns. A keyword card has its keyword in columns 1-8 and "= " in columns 9-10; its value
// field starts in column 11 and, in the fixed format that FITS requires of the mandatory keywords,
// ends in column 30. Columns are 1-based, as in fmtio::columns.
#pragma once

#include <array>
#include <cstddef>
#include <source_location>
#include <span>
#include <string_view>

#include "fmtio/records.h"

namespace cards {

constexpr int PER_RECORD = 36;
constexpr std::size_t COLUMNS = 80;
static_assert(PER_RECORD * COLUMNS == fmtio::RECORD_BYTES);

constexpr std::size_t KEY_LAST = 8;      // the keyword: columns 1-8
constexpr std::size_t EQUALS = 9;        // the "=" of a keyword card
constexpr std::size_t VALUE_FIRST = 11;  // the first column of the value field
constexpr std::size_t FIXED_LAST = 30;   // the last column of a fixed-format value field
// A text value stands between quotes, the opening one in column VALUE_FIRST.
constexpr std::size_t TEXT_FIRST = VALUE_FIRST + 1;  // the first character of a text value

// A card of text, blank-filled to its COLUMNS columns; a longer text is cut.
using Line = std::array<unsigned char, COLUMNS>;
Line padded(std::string_view text);

// Card k (1..36) of a header record.
std::string_view of(const fmtio::Record& record, int k);
std::span<char> of(fmtio::Record& record, int k);

// Columns 1-10 of a card: the keyword and "= ", which the keyword table matches.
inline std::string_view key_of(std::string_view card) { return card.substr(0, VALUE_FIRST - 1); }

// The fixed-format value field, columns 11-30.
inline std::string_view fixed_value(std::string_view card) {
  return card.substr(VALUE_FIRST - 1, FIXED_LAST - VALUE_FIRST + 1);
}
inline std::span<char> fixed_value(std::span<char> card) {
  return card.subspan(VALUE_FIRST - 1, FIXED_LAST - VALUE_FIRST + 1);
}

// The number of cards before the END card of a header record (columns 1-10 "END" and blanks),
// or -1 when the record holds none. END is searched from card 36 down, so of several END cards
// the last ends the header.
int cards_before_end(const fmtio::Record& record);

// The echo of cards 1..count of a record on unit 6: one list-directed line per card, columns 1-79
// (column 80 would start a new console line), each byte outside printable ASCII shown as "?".
// A failed write is the run-time error report, which names the caller's place.
void echo(const fmtio::Record& record, int count, std::source_location where =
                                                      std::source_location::current());

}  // namespace cards
