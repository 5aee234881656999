/*
 * Finds one HDU by its headers alone. find_in_file reads a record and hands it to Walk::take,
 * which passes the cards before END to take_card; there the first card of each keyword is parsed
 * and kept with flags for seen and valid. At END, header_end turns those figures into a data size
 * and compares the header with the selection, and its answer tells the reader which record to
 * fetch next. A bad value is only noted while cards are read; it ends the walk later, if the size
 * depends on it.
 */
#include "header/HDU.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "fmtio/interrupt.h"
#include "fmtio/text.h"
#include "header/CARD.h"

namespace hdu {

namespace {

using fmtio::Digits;
using fmtio::parse_digits;

constexpr std::string_view BLANKS = " ";

// The whole records that hold a count of bytes.
int64_t records_of(int64_t bytes) {
  // Dividing before rounding up keeps a count near INT64_MAX from overflowing, as adding 2879
  // first would. 2881 bytes give 1 + 1 = 2 records, 0 bytes give none.
  return bytes / fmtio::RECORD_BYTES + (bytes % fmtio::RECORD_BYTES != 0 ? 1 : 0);
}

std::string_view without_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The value field of a keyword card, columns 11-80, cut before its comment.
std::string_view value_text(std::string_view card) {
  const std::string_view field = card.substr(cards::VALUE_FIRST - 1);
  // Without a "/" find gives npos and the field stays whole. Quoted texts go through text_of
  // instead, since a "/" between quotes belongs to the value.
  return without_blanks(field.substr(0, field.find('/')));
}

// An integer value: an optional sign and digits, blanks around them.
bool integer_of(std::string_view card, int64_t& value) {
  std::string_view text = value_text(card);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (parse_digits(text, value) != Digits::VALUE) return false;
  if (negative) value = -value;
  return true;
}

// A quoted text value: the characters between its quotes (a doubled quote is one quote), trailing
// blanks dropped; false when the value does not start with a quote.
bool text_of(std::string_view card, std::string& text) {
  const std::string_view field = card.substr(cards::VALUE_FIRST - 1);
  std::size_t at = field.find_first_not_of(BLANKS);
  if (at == std::string_view::npos || field[at] != '\'') return false;
  text.clear();
  for (++at; at < field.size(); ++at) {
    if (field[at] == '\'') {
      // A quote followed by another stands for one character, so 'O''NEIL' gives O'NEIL; a single
      // one ends the value. Without a closing quote the text runs on to column 80.
      if (at + 1 >= field.size() || field[at + 1] != '\'') break;
      ++at;
    }
    text.push_back(field[at]);
  }
  // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so everything
  // is erased.
  text.erase(text.find_last_not_of(BLANKS) + 1);
  return true;
}

// The axis number of an "NAXISn" keyword (n from 1, no leading zero), or 0.
int axis_number(std::string_view key) {
  constexpr std::string_view NAXIS = "NAXIS";
  if (!key.starts_with(NAXIS)) return 0;
  const std::string_view digits = key.substr(NAXIS.size());
  int64_t n = 0;
  if (parse_digits(digits, n) != Digits::VALUE || digits.front() == '0') return 0;
  return static_cast<int>(n);
}

}  // namespace

bool parse_selection(std::string_view text, Selection& selection) {
  assert(text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
         "the input name is cut at the selection's brackets");
  const std::string_view inside = text.substr(1, text.size() - 2);
  selection = Selection{};
  // Digits are tried first, so "[2]" is always an HDU number and never an EXTNAME of "2". A number
  // too large becomes INT64_MAX, an index the walk does not reach.
  const Digits number = parse_digits(inside, selection.number);
  if (number != Digits::NOT_DIGITS) {
    selection.by_number = true;
    if (number == Digits::TOO_LARGE) selection.number = INT64_MAX;
    return true;
  }
  const std::size_t comma = inside.find(',');
  const std::string_view name = without_blanks(inside.substr(0, comma));
  if (name.empty()) return false;
  selection.name = name;
  if (comma == std::string_view::npos) return true;
  const std::string_view version = without_blanks(inside.substr(comma + 1));
  const Digits extver = parse_digits(version, selection.version);
  if (extver == Digits::NOT_DIGITS) return false;
  selection.any_version = false;
  if (extver == Digits::TOO_LARGE) selection.version = INT64_MAX;
  return true;
}

// Resets what belongs to one header. index_ and primary_header_records_ stay, because they
// describe the walk as a whole.
void Walk::begin_header(int64_t first) {
  skipped_ = false;
  first_ = first;
  header_records_ = data_records_ = 0;
  bitpix_ = naxis_ = pcount_ = gcount_ = extver_ = Integer{};
  axes_.fill(Integer{});
  groups_seen_ = groups_ = false;
  extname_seen_ = extname_text_ = false;
  extname_.clear();
  inherit_seen_ = inherit_ = false;
  xtension_seen_ = zimage_seen_ = zimage_ = false;
  xtension_.clear();
}

void Walk::take_card(std::string_view card) {
  if (card.substr(cards::EQUALS - 1, 2) != "= ") return;
  const std::string_view key = fmtio::trimmed(card.substr(0, cards::KEY_LAST));
  const auto integer = [&](Integer& into) {
    // The first card counts even when its value is no integer: a later valid duplicate does not
    // repair it.
    if (into.seen) return;
    into.seen = true;
    into.valid = integer_of(card, into.value);
  };
  if (key == "BITPIX") {
    integer(bitpix_);
  } else if (key == "NAXIS") {
    integer(naxis_);
  } else if (key == "PCOUNT") {
    integer(pcount_);
  } else if (key == "GCOUNT") {
    integer(gcount_);
  } else if (key == "EXTVER") {
    integer(extver_);
  } else if (key == "GROUPS") {
    if (!groups_seen_) groups_ = value_text(card) == "T";
    groups_seen_ = true;
  } else if (key == "INHERIT") {
    // Stricter than GROUPS and ZIMAGE, which accept a T anywhere in the value field before the
    // comment.
    if (!inherit_seen_) inherit_ = cards::fixed_value(card) == "                   T";
    inherit_seen_ = true;
  } else if (key == "XTENSION") {
    if (!xtension_seen_) static_cast<void>(text_of(card, xtension_));  // "" when not a text
    xtension_seen_ = true;
  } else if (key == "ZIMAGE") {
    if (!zimage_seen_) zimage_ = value_text(card) == "T";
    zimage_seen_ = true;
  } else if (key == "EXTNAME") {
    if (!extname_seen_) extname_text_ = text_of(card, extname_);
    extname_seen_ = true;
  } else if (const int n = axis_number(key); n != 0) {
    assert(n <= MAX_AXES && "a key of 8 characters leaves NAXIS 3 digits");
    integer(axes_[static_cast<std::size_t>(n)]);
  }
}

Next Walk::take(const fmtio::Record& record) {
  if (skipped_) {
    ++index_;
    // The reset waits until this record so that the caller can still read the figures of the
    // skipped HDU. last_record() is evaluated before begin_header clears them: a header at record
    // 1 with 2 header and 3 data records ends at 5, so the next starts at 6.
    begin_header(last_record() + 1);
  }
  ++header_records_;
  const int before_end = cards::cards_before_end(record);
  const int count = before_end >= 0 ? before_end : cards::PER_RECORD;
  for (int k = 1; k <= count; ++k) take_card(cards::of(record, k));
  if (index_ == 0 && before_end >= 0) primary_header_records_ = header_records_;
  return before_end >= 0 ? header_end() : Next::HEADER;
}

// integer_of negates at most INT64_MAX: BITPIX is never INT64_MIN, whose absolute value has no
// int64_t.
int64_t Walk::width() const { return std::abs(bitpix_.value) / 8; }

// Writes records only on success. BITPIX may be negative and is therefore checked apart from the
// others. With BITPIX -32 and 100 x 100 values, product is 10000, bytes (0 + 10000) x 1 x 4 =
// 40000, and records 14.
bool Walk::size_in_records(int64_t& records) const {
  const auto usable = [](const Integer& i) { return i.seen && i.valid && i.value >= 0; };
  if (!bitpix_.seen || !bitpix_.valid || !usable(naxis_)) return false;
  if ((pcount_.seen && !usable(pcount_)) || (gcount_.seen && !usable(gcount_))) return false;
  if (naxis_.value > MAX_AXES) return false;  // it lacks an NAXISn
  int64_t product = naxis_.value == 0 ? 0 : 1;
  for (int64_t n = 1; n <= naxis_.value; ++n) {
    const Integer& axis = axes_[static_cast<std::size_t>(n)];
    if (!usable(axis)) return false;
    if (n == 1 && axis.value == 0 && groups_) continue;  // random groups
    if (__builtin_mul_overflow(product, axis.value, &product)) return false;
  }
  const int64_t pcount = pcount_.seen ? pcount_.value : 0;
  const int64_t gcount = gcount_.seen ? gcount_.value : 1;
  int64_t bytes = 0;
  if (__builtin_add_overflow(pcount, product, &bytes) ||
      __builtin_mul_overflow(bytes, gcount, &bytes) ||
      __builtin_mul_overflow(bytes, width(), &bytes))
    return false;
  records = records_of(bytes);
  return true;
}

// Relies on the axes having been checked by size_in_records. A 100 x 100 x 50 cube of 16-bit
// values counts 20000 bytes, so 7 records. Overflow is possible even after FOUND: a GCOUNT of 0
// makes the full size 0 however large the first two axes are.
int64_t Walk::image_records() const {
  int64_t bytes = naxis_.value == 0 ? 0 : width();
  for (int64_t n = 1; n <= std::min<int64_t>(naxis_.value, 2); ++n)
    if (__builtin_mul_overflow(bytes, axes_[static_cast<std::size_t>(n)].value, &bytes)) return -1;
  return records_of(bytes);
}

int64_t Walk::axis(int64_t n) const {
  if (n < 1 || n > MAX_AXES) return 0;
  const Integer& a = axes_[static_cast<std::size_t>(n)];
  return a.valid ? a.value : 0;
}

bool Walk::may_match() const {
  if (selection_.by_number) return index_ == selection_.number;
  // A header whose EXTNAME has not appeared yet stays possible; matches() settles it at END by
  // requiring extname_text_.
  if (extname_seen_ && !(extname_text_ && same_ignoring_case(extname_, selection_.name)))
    return false;
  return selection_.any_version || !extver_.seen ||
         (extver_.valid && extver_.value == selection_.version);
}

bool Walk::matches() const {
  if (!may_match()) return false;
  if (selection_.by_number) return true;
  // Without its EXTVER card a header is version 1.
  return extname_text_ && (selection_.any_version || extver_.seen || selection_.version == 1);
}

Next Walk::header_end() {
  // The header's records are records of the file: only its data can reach past 64 bits, and the
  // record after them must have a number too.
  int64_t after = 0;
  // The order matters: size_in_records fills data_records_, which the addition then uses.
  if (!size_in_records(data_records_) ||
      __builtin_add_overflow(first_ + header_records_, data_records_, &after))
    return Next::NONE;
  if (matches()) return Next::FOUND;
  // By number, an HDU that is not the one comes before it: the walk ends at the one.
  skipped_ = true;
  return Next::SKIP;
}

// Expects a walk that has taken no record, since reading starts at record 1. Each step raises n by
// at least one, so the loop ends.
bool find_in_file(int32_t unit, Walk& walk, const std::function<void(const Walk&)>& passed) {
  const int64_t records = fmtio::record_count(unit);
  fmtio::Record record;
  for (int64_t n = 1; n <= records;) {
    fmtio::check_interrupt();
    int64_t got = 0;
    if (fmtio::read_records(unit, n, 1, record.data(), got) != fmtio::STATUS_OK) return false;
    switch (walk.take(record)) {
      case Next::HEADER:
        ++n;
        break;
      case Next::SKIP:
        // Must run before the next take, which replaces the figures that passed reads.
        if (passed) passed(walk);
        n = walk.last_record() + 1;
        break;
      case Next::FOUND:
        // An HDU whose data would run past the last record counts as not found.
        return walk.last_record() <= records;
      case Next::NONE:
        return false;
    }
  }
  return false;
}

}  // namespace hdu
