#include "output/KEPT.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "driver/OERROR.h"
#include "fmtio/text.h"
#include "header/CARD.h"
#include "header/HDRVAL.h"
#include "header/MINPUT.h"

namespace {

using fmtio::columns;

// The keyword of a card, columns 1-8 without their trailing blanks.
std::string_view name_of(std::string_view c) {
  const std::string_view key = columns(c, 1, cards::KEY_LAST);
  return key.substr(0, key.find_last_not_of(' ') + 1);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What describes the data array and the HDU, which the output writes for its own data: never
// kept. WCSAXES must come before every other coordinate card, where no kept card stands.
bool structure(std::string_view name) {
  if (one_of(name, {"SIMPLE", "XTENSION", "BITPIX", "NAXIS", "EXTEND", "PCOUNT", "GCOUNT", "GROUPS",
                    "END", "WCSAXES", "BSCALE", "BZERO", "BLANK", "DATAMIN", "DATAMAX", "CHECKSUM",
                    "DATASUM", "INHERIT"}))
    return true;
  if (name.starts_with("NAXIS") && name.size() <= 8) return all_digits(name.substr(5));
  return name.size() == 8 && name.starts_with("WCSAXES") && name[7] >= 'A' && name[7] <= 'Z';
}

// Cards that may stand any number of times, each kept.
bool repeatable(std::string_view name) {
  return one_of(name, {"COMMENT", "HISTORY", "", "CONTINUE", "HIERARCH"});
}

// Cards that name no keyword: no other header's card stands for them.
bool commentary(std::string_view name) { return repeatable(name) && name != "HIERARCH"; }

// The keywords of the output's own cards, columns 1-8 as one word each, for a quick look-up card
// by card.
class OwnKeys {
 public:
  OwnKeys(const fmtio::Record& own, int own_count) : count_(own_count) {
    for (int k = 1; k <= own_count; ++k)
      keys_[static_cast<std::size_t>(k - 1)] = word(cards::of(own, k));
  }
  bool hold(std::string_view c) const {
    const uint64_t key = word(c);
    return std::find(keys_.begin(), keys_.begin() + count_, key) != keys_.begin() + count_;
  }

 private:
  static uint64_t word(std::string_view c) {
    uint64_t w;
    std::memcpy(&w, c.data(), sizeof w);
    return w;
  }
  static_assert(sizeof(uint64_t) == cards::KEY_LAST);
  std::array<uint64_t, cards::PER_RECORD> keys_{};
  int count_;
};

// What makes two value cards one keyword: the keyword, and for a record-valued card (a quoted
// value "FIELD: number", as distortion keywords write them) its FIELD as well.
struct Key {
  std::string_view key;    // columns 1-8
  bool record = false;     // record-valued
  std::string_view field;  // its FIELD, blanks around it dropped
  bool operator==(const Key&) const = default;
};

std::string_view without_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool number(std::string_view text) {
  double v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  return error == std::errc() && end == text.data() + text.size();
}

Key key_of(std::string_view c) {
  const Key key{columns(c, 1, cards::KEY_LAST), false, {}};
  const std::string_view value = c.substr(cards::VALUE_FIRST - 1);
  const std::size_t open = value.find_first_not_of(' ');
  if (open == std::string_view::npos || value[open] != '\'') return key;
  const std::size_t close = value.find('\'', open + 1);
  if (close == std::string_view::npos) return key;
  const std::string_view text = value.substr(open + 1, close - open - 1);
  const std::size_t colon = text.find(':');
  std::string_view after = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  after = without_blanks(after);
  if (!after.empty() && after[0] == '+') after.remove_prefix(1);
  if (after.empty() || !number(after)) return key;
  return {key.key, true, without_blanks(text.substr(0, colon))};
}

// Value cards whose later cards are not kept: columns 9-10 "= ", and not repeatable.
bool value_card(std::string_view c) {
  return columns(c, cards::EQUALS, cards::VALUE_FIRST - 1) == "= " && !repeatable(name_of(c));
}

// Whether a card with the key other takes the keyword of one with key: a plain card's keyword is
// taken by any card of it; a record-valued card's only by one with its FIELD.
bool takes(const Key& other, const Key& key) {
  return key.record ? other == key : other.key == key.key;
}

// The key by which a card of the extension holds a keyword of the primary header: a value card's
// key; for a HIERARCH card, its words up to "=" in the place of a record-valued card's FIELD;
// columns 1-8 of any other card.
Key held_key(std::string_view c) {
  const std::string_view key = columns(c, 1, cards::KEY_LAST);
  if (name_of(c) == "HIERARCH") {
    const std::string_view words = c.substr(cards::KEY_LAST);
    return {key, true, without_blanks(words.substr(0, words.find('=')))};
  }
  return value_card(c) ? key_of(c) : Key{key, false, {}};
}

// The header records of a pass over cards: the input's, 1 .. HDRVAL.NHDREC of its unit, or the
// primary header of the extension that inherits from it.
struct Header {
  bool primary;
  int32_t unit;  // of the input
  int64_t records;
  int read(int64_t n, fmtio::Record& record) const {
    return primary ? read_primary_record(n, record) : fmtio::read_record(unit, n, record);
  }
};
Header input_header(int32_t unit) { return {false, unit, HDRVAL.NHDREC}; }
Header primary_header() { return {true, 0, primary_header_records()}; }

// The header records up to END, card by card; cards after END are no cards of the header.
template <class Visit>
void for_each_card(const Header& header, Visit visit) {
  fmtio::Record record;
  const fmtio::Record& read = record;  // its cards as texts
  int64_t place = 0;
  for (int64_t nrec = 1; nrec <= header.records; ++nrec) {
    if (header.read(nrec, record) != fmtio::STATUS_OK) OERROR("Cannot read from FITS file");
    const int before_end = cards::cards_before_end(record);
    const int count = before_end >= 0 ? before_end : cards::PER_RECORD;
    for (int k = 1; k <= count; ++k)
      if (!visit(++place, cards::of(read, k))) return;
    if (before_end >= 0) return;
  }
}

// Whether a value card with this key stands before the card at place.
bool stands_before(const Header& header, int64_t place, const Key& key) {
  bool found = false;
  for_each_card(header, [&](int64_t at, std::string_view c) {
    if (at >= place) return false;
    if (!value_card(c)) return true;
    found = takes(key_of(c), key);
    return !found;
  });
  return found;
}

// The keys seen so far, as hashes in a table of fixed size: a key that is not there stands for
// the first time, one that is there is looked for among the earlier cards, since two keys can
// share a hash. Once the table is half full, keys go in no more, and every key not found is
// looked for too.
class Seen {
 public:
  void clear() {
    table_.fill(0);
    used_ = 0;
  }
  // Whether the hash may have been seen; adds it when there is room.
  bool maybe_add(uint64_t hash) {
    hash = hash == 0 ? 1 : hash;
    const std::size_t at = place_of(hash);
    if (table_[at] == hash || full()) return true;
    table_[at] = hash;
    ++used_;
    return false;
  }
  // Whether the hash may have been seen, without adding it.
  bool maybe_holds(uint64_t hash) const {
    hash = hash == 0 ? 1 : hash;
    return table_[place_of(hash)] == hash || full();
  }

 private:
  // The place of the hash in the table, or the empty place where it would go.
  std::size_t place_of(uint64_t hash) const {
    std::size_t at = hash & (SIZE - 1);
    while (table_[at] != 0 && table_[at] != hash) at = (at + 1) & (SIZE - 1);
    return at;
  }
  bool full() const { return used_ >= SIZE / 2; }
  static constexpr std::size_t SIZE = std::size_t{1} << 15;
  std::array<uint64_t, SIZE> table_{};
  std::size_t used_ = 0;
};
Seen seen;            // the value keys of the header being read
Seen extension_keys;  // the keys the extension holds, for the primary's cards it inherits

uint64_t hash_of(std::string_view text, uint64_t h) {
  for (unsigned char ch : text) h = (h ^ ch) * 0x100000001b3ULL;
  return h;
}

// The hash of a plain key, and of a record-valued one; a record-valued card also claims its
// keyword for the plain cards after it.
uint64_t plain_hash(const Key& key) { return hash_of(key.key, 0xcbf29ce484222325ULL); }
uint64_t record_hash(const Key& key) {
  return hash_of(key.field, hash_of("\x01", plain_hash(key)));
}

// Whether the value card c at place repeats an earlier one.
bool repeats(const Header& header, int64_t place, std::string_view c) {
  const Key key = key_of(c);
  const bool claimed = seen.maybe_add(plain_hash(key));
  const bool maybe = key.record ? seen.maybe_add(record_hash(key)) : claimed;
  return maybe && stands_before(header, place, key);
}

// Whether the card c at place of the header is kept, the keys seen before it in seen.
bool kept(const Header& header, const OwnKeys& held, int64_t place, std::string_view c) {
  const std::string_view name = name_of(c);
  if (structure(name) || (name != "COMMENT" && held.hold(c))) return false;
  return !(value_card(c) && repeats(header, place, c));
}

// The keys of a card of the extension go into extension_keys.
void claim(std::string_view c) {
  const Key key = held_key(c);
  static_cast<void>(extension_keys.maybe_add(plain_hash(key)));
  if (key.record) static_cast<void>(extension_keys.maybe_add(record_hash(key)));
}

// Whether the extension holds the keyword of the primary's card c; commentary cards name none.
bool extension_holds(const Header& extension, std::string_view c) {
  if (commentary(name_of(c))) return false;
  const Key key = held_key(c);
  if (!extension_keys.maybe_holds(key.record ? record_hash(key) : plain_hash(key))) return false;
  bool found = false;
  for_each_card(extension, [&](int64_t, std::string_view other) {
    found = takes(held_key(other), key);
    return !found;
  });
  return found;
}

constexpr std::string_view INHERITED_MARK = "COMMENT   Cards inherited from the primary header";

// The primary's kept cards whose keywords the extension does not hold, after INHERITED_MARK when
// there is one.
void inherited_cards(const Header& extension, const OwnKeys& held,
                     const std::function<void(std::string_view card)>& keep) {
  seen.clear();
  const Header primary = primary_header();
  bool marked = false;
  for_each_card(primary, [&](int64_t place, std::string_view c) {
    if (!kept(primary, held, place, c) || extension_holds(extension, c)) return true;
    if (!marked) keep(INHERITED_MARK);
    marked = true;
    keep(c);
    return true;
  });
}

}  // namespace

void kept_cards(int32_t in_unit, const fmtio::Record& own, int own_count,
                const std::function<void(std::string_view card)>& keep) {
  seen.clear();
  extension_keys.clear();
  const OwnKeys held(own, own_count);
  const Header extension = input_header(in_unit);
  for_each_card(extension, [&](int64_t place, std::string_view c) {
    if (HDRVAL.INHERITS) claim(c);
    if (kept(extension, held, place, c)) keep(c);
    return true;
  });
  if (HDRVAL.INHERITS) inherited_cards(extension, held, keep);
}
