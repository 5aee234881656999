/*
 * Handles blank-padded texts byte by byte and keeps no state between calls. trimmed returns a view
 * into its argument, so the argument must outlive it, while the functions that return a
 * std::string build a fresh one.
 */
#include "fmtio/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace fmtio {

void assign(std::span<char> target, std::string_view source) {
  const std::size_t n = std::min(target.size(), source.size());
  // The source may overlap the target; an empty one may have no data at all.
  if (n > 0) std::memmove(target.data(), source.data(), n);
  std::fill(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(), ' ');
}

int first_position(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return 0;
  const std::size_t at = text.find(pattern);
  // find counts from 0, so "CD" in "ABCD" gives 2 + 1 = 3, and 0 stays free for "not found". An
  // empty pattern gives 1.
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

std::string_view trimmed(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  // An empty text also ends here and gives an empty view.
  if (last == std::string_view::npos) return text.substr(0, 1);
  return text.substr(0, last + 1);
}

std::string join(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (std::string_view piece : pieces) joined.append(piece);
  return joined;
}

namespace {

// The parameter is unsigned because 0xC3 in a signed char would be negative and count as below
// 0x20.
bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

template <class Shown>
std::string substituted(std::string_view text, Shown shown) {
  std::string out(text);
  for (char& c : out)
    if (!shown(static_cast<unsigned char>(c))) c = '?';
  return out;
}

}  // namespace

std::string printable(std::string_view text) {
  return substituted(text, [](unsigned char c) { return !control(c) && c < 0x80; });
}

std::string without_controls(std::string_view text) {
  return substituted(text, [](unsigned char c) { return !control(c); });
}

Digits parse_digits(std::string_view text, int64_t& value) {
  // from_chars would take a leading minus sign: the text must begin with a digit.
  if (text.empty() || text.front() < '0' || text.front() > '9') return Digits::NOT_DIGITS;
  const char* const end = text.data() + text.size();
  int64_t parsed = 0;
  const auto [stop, error] = std::from_chars(text.data(), end, parsed);
  // Tested before the range error: from_chars passes over all the digits even on overflow, so an
  // oversized number followed by a letter is NOT_DIGITS.
  if (stop != end) return Digits::NOT_DIGITS;
  if (error == std::errc::result_out_of_range) return Digits::TOO_LARGE;
  value = parsed;
  return Digits::VALUE;
}

}  // namespace fmtio
