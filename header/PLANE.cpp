#include "header/PLANE.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "driver/OERROR.h"
#include "fmtio/interrupt.h"
#include "fmtio/records.h"
#include "fmtio/scratch.h"
#include "header/CARD.h"

namespace plane {
namespace {

using fmtio::RECORD_BYTES;

constexpr std::string_view CANNOT_READ = "MREAD: Cannot read FITS file";
constexpr int ALTERNATES = 27;  // CRPIXn and CRPIXnA .. CRPIXnZ

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Records written one after another into a scratch file, from its start.
struct RecordOut {
  int fd;
  fmtio::Record record{};
  std::size_t filled = 0;
  int64_t written = 0;

  void put(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), RECORD_BYTES - filled);
      std::memcpy(record.data() + filled, bytes.data(), n);
      filled += n;
      bytes = bytes.subspan(n);
      if (filled == RECORD_BYTES) flush();
    }
  }
  void card(std::string_view text) { put(cards::padded(text)); }
  // Ends the record in progress with the filler (blanks in a header, zeros in data).
  void finish(unsigned char filler) {
    if (filled == 0) return;
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(filled), record.end(), filler);
    filled = RECORD_BYTES;
    flush();
  }
  void flush() {
    if (!fmtio::write_scratch(fd, written, record)) OERROR(CANNOT_READ);
    written += RECORD_BYTES;
    filled = 0;
  }
};

// "KEYWORD = " and an integer right-justified to column 30, then " / " and the comment.
std::string integer_card(std::string_view key, int64_t value, std::string_view comment) {
  std::string card(key);
  card.resize(cards::KEY_LAST, ' ');
  char number[32];
  std::snprintf(number, sizeof number, "= %20lld / ", static_cast<long long>(value));
  return card + number + std::string(comment);
}

// The mandatory cards of the one-plane image, as cfitsio writes a new image.
void mandatory_cards(RecordOut& out, const hdu::Walk& walk, bool primary) {
  if (primary) {
    out.card("SIMPLE  =                    T / file does conform to FITS standard");
  } else {
    out.card("XTENSION= 'IMAGE   '           / IMAGE extension");
  }
  out.card(integer_card("BITPIX", walk.bitpix(), "number of bits per data pixel"));
  out.card(integer_card("NAXIS", walk.naxis(), "number of data axes"));
  for (int64_t n = 1; n <= walk.naxis(); ++n)
    out.card(integer_card("NAXIS" + std::to_string(n), n <= 2 ? walk.axis(n) : 1,
                          "length of data axis " + std::to_string(n)));
  if (primary) {
    out.card("EXTEND  =                    T / FITS dataset may contain extensions");
    out.card("COMMENT   FITS (Flexible Image Transport System) format is defined in 'Astronomy");
    out.card("COMMENT   and Astrophysics', volume 376, page 359; bibcode: 2001A&A...376..359H");
  } else {
    out.card("PCOUNT  =                    0 / required keyword; must = 0");
    out.card("GCOUNT  =                    1 / required keyword; must = 1");
  }
}

bool key_is(std::string_view key, std::string_view name) {
  return key.substr(0, name.size()) == name &&
         key.substr(name.size()).find_first_not_of(' ') == std::string_view::npos;
}
// name followed by digits, then blanks.
bool key_numbered(std::string_view key, std::string_view name) {
  if (key.substr(0, name.size()) != name) return false;
  std::size_t i = name.size();
  if (i == key.size() || !is_digit(key[i])) return false;
  while (i < key.size() && is_digit(key[i])) ++i;
  return key.substr(i).find_first_not_of(' ') == std::string_view::npos;
}

// The cards the copy leaves out: those that describe the structure of an HDU, which are written
// anew, and those of the tiled-image convention.
bool structural(std::string_view card) {
  const std::string_view key = card.substr(0, cards::KEY_LAST);  // in capitals already
  static constexpr std::string_view PLAIN[] = {
      "SIMPLE",  "BITPIX",   "NAXIS",    "EXTEND",   "XTENSION", "PCOUNT",   "GCOUNT",   "END",
      "GROUPS",  "BLOCKED",  "TFIELDS",  "THEAP",    "ZIMAGE",   "ZCMPTYPE", "ZBITPIX",  "ZNAXIS",
      "ZSCALE",  "ZZERO",    "ZBLANK",   "ZSIMPLE",  "ZTENSION", "ZEXTEND",  "ZBLOCKED", "ZPCOUNT",
      "ZGCOUNT", "ZQUANTIZ", "ZDITHER0", "ZHECKSUM", "ZDATASUM"};
  static constexpr std::string_view NUMBERED[] = {"NAXIS",  "TTYPE", "TBCOL", "TFORM",
                                                  "ZNAXIS", "ZTILE", "ZNAME", "ZVAL"};
  if (std::any_of(std::begin(PLAIN), std::end(PLAIN),
                  [&](std::string_view n) { return key_is(key, n); }))
    return true;
  if (std::any_of(std::begin(NUMBERED), std::end(NUMBERED),
                  [&](std::string_view n) { return key_numbered(key, n); }))
    return true;
  static constexpr std::string_view STANDARD_COMMENTS[] = {
      "COMMENT   and Astrophysics', volume 376, page 359; bibcode",
      "COMMENT   FITS (Flexible Image Transport System",
      "COMMENT   Astrophysics Supplement Series v44/p363",
      "COMMENT   Contact the NASA Science Office of Standards",
      "COMMENT   FITS Definition document #100 and other"};
  return std::any_of(std::begin(STANDARD_COMMENTS), std::end(STANDARD_COMMENTS),
                     [&](std::string_view c) { return card.starts_with(c); });
}

// Of a card whose keyword is CRPIXn or CRPIXnA .. CRPIXnZ: n, and the alternate (0 for none,
// 1 .. 26 for A .. Z); false for any other card.
bool reference_pixel(std::string_view card, int64_t& axis, int& alternate) {
  if (!card.starts_with("CRPIX")) return false;
  std::size_t i = 5;
  axis = 0;
  while (i < 8 && is_digit(card[i])) axis = axis * 10 + (card[i++] - '0');
  if (i == 5) return false;
  alternate = 0;
  if (i < 8 && card[i] >= 'A' && card[i] <= 'Z') alternate = card[i++] - 'A' + 1;
  return card.substr(i, 8 - i).find_first_not_of(' ') == std::string_view::npos;
}

// The number of a keyword card's value as cfitsio reads a real (a "D" exponent too, a logical as
// 1 or 0) and its comment; false when the card holds no finite number.
bool number_of(std::string_view card, double& value, std::string& comment) {
  if (card.substr(cards::EQUALS - 1, 2) != "= ") return false;
  std::string_view field = card.substr(cards::VALUE_FIRST - 1);
  const std::size_t slash = field.find('/');
  comment.clear();
  if (slash != std::string_view::npos) {
    std::string_view c = field.substr(slash + 1);
    if (c.starts_with(' ')) c.remove_prefix(1);
    comment = std::string(c.substr(0, c.find_last_not_of(' ') + 1));
    field = field.substr(0, slash);
  }
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  std::string text(field.substr(first, field.find_last_not_of(' ') - first + 1));
  if (text == "T" || text == "F") {
    value = text == "T" ? 1 : 0;
    return true;
  }
  std::replace(text.begin(), text.end(), 'D', 'E');
  std::replace(text.begin(), text.end(), 'd', 'e');
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

// The card as the copy writes it: its keyword (columns 1-8, up to a blank or "=") in capitals.
std::string capitalized(std::string_view card) {
  std::string out(card);
  for (std::size_t i = 0; i < cards::KEY_LAST && out[i] != ' ' && out[i] != '='; ++i)
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  return out;
}

// The card with the reference pixel moved to the plane, as cfitsio rewrites it.
std::string moved_reference(std::string_view card, double value, const std::string& comment) {
  char number[40];
  std::snprintf(number, sizeof number, "%.15E", value);
  std::string out(card.substr(0, cards::VALUE_FIRST - 1));
  std::string field(number);
  if (field.size() < 20) field.insert(0, 20 - field.size(), ' ');
  out += field;
  if (!comment.empty()) out += " / " + comment;
  return out.substr(0, cards::COLUMNS);
}

// Copies the other cards of the header, records 1 .. header_records of the unit, up to END.
void other_cards(RecordOut& out, int32_t unit, const hdu::Walk& walk,
                 const std::vector<int64_t>& numbers) {
  const int64_t axes = walk.naxis();
  std::vector<bool> seen(static_cast<std::size_t>((axes + 1) * ALTERNATES), false);
  fmtio::Record record{};
  std::string comment;
  for (int64_t r = 1; r <= walk.header_records(); ++r) {
    if (fmtio::read_record(unit, r, record) != fmtio::STATUS_OK) OERROR(CANNOT_READ);
    const int before_end = cards::cards_before_end(record);
    const int count = before_end >= 0 ? before_end : cards::PER_RECORD;
    for (int k = 1; k <= count; ++k) {
      const std::string card = capitalized(cards::of(std::as_const(record), k));
      if (structural(card)) continue;
      int64_t axis = 0;
      int alternate = 0;
      double value = 0;
      if (reference_pixel(card, axis, alternate) && axis >= 3 && axis <= axes) {
        const std::size_t slot = static_cast<std::size_t>(axis * ALTERNATES + alternate);
        const int64_t k_axis = numbers[static_cast<std::size_t>(axis - 3)];
        // Only the first card of the keyword is read and rewritten, when it holds a number.
        const bool first = !seen[slot];
        seen[slot] = true;
        if (first && k_axis != 1 && number_of(card, value, comment)) {
          out.card(moved_reference(card, value - static_cast<double>(k_axis) + 1, comment));
          continue;
        }
      }
      out.card(card);
    }
  }
  out.card("END");
  out.finish(' ');
}

// Copies the plane's bytes, from byte offset of the data (record header_records + 1 on).
void plane_data(RecordOut& out, int32_t unit, int64_t first_record, int64_t offset, int64_t bytes) {
  fmtio::Record record{};
  int64_t r = first_record + offset / RECORD_BYTES;
  std::size_t at = static_cast<std::size_t>(offset % RECORD_BYTES);
  while (bytes > 0) {
    fmtio::check_interrupt();  // a plane may take a while
    if (fmtio::read_record(unit, r++, record) != fmtio::STATUS_OK) OERROR(CANNOT_READ);
    const std::size_t n =
        static_cast<std::size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(RECORD_BYTES - at)));
    out.put(std::span<const unsigned char>(record.data() + at, n));
    bytes -= static_cast<int64_t>(n);
    at = 0;
  }
  out.finish(0);
}

}  // namespace

bool is_section(std::string_view text) { return text.find('*') != std::string_view::npos; }

bool parse_section(std::string_view text, std::vector<int64_t>& numbers) {
  constexpr std::string_view START = "[*,*,";
  numbers.clear();
  if (!text.starts_with(START) || !text.ends_with(']')) return false;
  std::string_view rest = text.substr(START.size(), text.size() - START.size() - 1);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view digits = rest.substr(0, comma);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return false;
    int64_t n = 0;
    for (const char c : digits) n = n > INT64_MAX / 10 - 9 ? INT64_MAX : n * 10 + (c - '0');
    numbers.push_back(n);
    if (comma == std::string_view::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

bool select_plane(int32_t unit, const hdu::Walk& walk, bool as_primary,
                  const std::vector<int64_t>& numbers) {
  const int64_t axes = walk.naxis();
  if (axes < 3 || static_cast<int64_t>(numbers.size()) != axes - 2) return false;
  int64_t index = 0;  // of the plane, counted over axes 3 on, the third fastest
  for (int64_t n = axes; n >= 3; --n) {
    const int64_t k = numbers[static_cast<std::size_t>(n - 3)];
    if (k < 1 || k > walk.axis(n)) return false;
    index = index * walk.axis(n) + (k - 1);
  }
  const int64_t plane_bytes = std::abs(walk.bitpix()) / 8 * walk.axis(1) * walk.axis(2);
  RecordOut out{fmtio::open_scratch()};
  if (out.fd < 0) OERROR(CANNOT_READ);
  mandatory_cards(out, walk, as_primary);
  other_cards(out, unit, walk, numbers);
  plane_data(out, unit, walk.header_records() + 1, index * plane_bytes, plane_bytes);
  if (fmtio::replace_content(unit, out.fd) != fmtio::STATUS_OK) OERROR(CANNOT_READ);
  return true;
}

}  // namespace plane
