// Fixed-length, blank-padded texts, as the whole program uses them: no terminator, a text
// variable is a span of characters, assignment pads with blanks or cuts on the right.
#pragma once

#include <initializer_list>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fmtio {

// Copies source into target from the left; a shorter source is padded with blanks, a longer one
// is cut at the target's length. The source may lie in the target itself, further to the right
// (a left shift of a line).
void assign(std::span<char> target, std::string_view source);

// The 1-based position of the first occurrence of pattern in text; 0 when it does not occur or is
// longer than the text.
int first_position(std::string_view text, std::string_view pattern);

// The text without its trailing blanks; a text of blanks only gives its first character.
std::string_view trimmed(std::string_view text);

// The pieces one after the other; the length is the sum of their lengths.
std::string join(std::initializer_list<std::string_view> pieces);

// The text with each byte outside printable ASCII (below 0x20, 0x7F and above) shown as "?". Text
// from an input file passes through it on its way to the console, so that a file can neither send
// control sequences to a terminal nor begin a line of its own in a log.
std::string printable(std::string_view text);

// The text with each control byte (below 0x20, 0x7F) shown as "?" and every other byte kept, UTF-8
// included: for file names from the command line.
std::string without_controls(std::string_view text);

// What parse_digits found: a text of one or more ASCII digits and nothing else (no sign, no
// blank) whose value it set, such a text whose value exceeds INT64_MAX, or any other text.
enum class Digits { VALUE, TOO_LARGE, NOT_DIGITS };
// value is set only when the result is Digits::VALUE.
[[nodiscard]] Digits parse_digits(std::string_view text, int64_t& value);

// Columns first..last (1-based, inclusive) of a text, such as columns 11-30 of a card.

inline std::string_view columns(std::string_view text, std::size_t first, std::size_t last) {
  return text.substr(first - 1, last - first + 1);
}
inline std::span<char> columns(std::span<char> text, std::size_t first, std::size_t last) {
  return text.subspan(first - 1, last - first + 1);
}

}  // namespace fmtio
