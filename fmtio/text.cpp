/*
 * Works on texts by length, without terminators. Functions that return a view point into the
 * caller's characters, while join, printable and without_controls build new strings.
 */
#include "fmtio/text.h"

#include <algorithm>
#include <cstring>

namespace fmtio {

void assign(std::span<char> target, std::string_view source) {
  const std::size_t n = std::min(target.size(), source.size());
  // The source may overlap the target; an empty one may have no data at all.
  if (n > 0) std::memmove(target.data(), source.data(), n);
  // Blanks whatever the copy did not reach: "AB" into five characters leaves three blanks; with a
  // source cut to fit, nothing remains to fill.
  std::fill(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(), ' ');
}

int first_position(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return 0;
  const std::size_t at = text.find(pattern);
  // find counts from 0, so a match at the very start gives 1 and 0 stays free for "not found".
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

std::string_view trimmed(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  // Blanks only: one blank is kept, and an empty text stays empty.
  if (last == std::string_view::npos) return text.substr(0, 1);
  return text.substr(0, last + 1);
}

std::string join(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (std::string_view piece : pieces) joined.append(piece);
  return joined;
}

namespace {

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

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does not check the characters, so all_digits must hold first; an empty text gives true and 0.
// "42" goes 0, 4, 42. After a false, value holds an overflowed remainder and must not be used.
bool digits_value(std::string_view text, int64_t& value) {
  value = 0;
  for (char c : text) {
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      return false;
  }
  return true;
}

}  // namespace fmtio
