#include "fmtio/format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "fmtio/console.h"
#include "fmtio/decimal.h"
#include "fmtio/report.h"

namespace fmtio {

namespace {

// ---------------------------------------------------------------------------------------------
// The format, parsed at the start of each operation into a flat list of descriptors; a group is
// an OPEN and a CLOSE that know each other.

constexpr std::size_t MAX_DESCRIPTORS = 128;
constexpr int MAX_GROUP_DEPTH = 9;
constexpr int32_t MAX_NUMBER = 32767;            // largest count, width or digits in a format
constexpr std::size_t CONSOLE_RECORD = 256;      // characters of one console record
constexpr std::size_t POSITION_LIMIT = 1 << 20;  // X beyond every record saturates here
constexpr int MAX_FIELD_CHARACTERS = 30;         // digit and sign characters of an input field
constexpr int64_t EXPONENT_CAP = 1000000;        // a written exponent beyond every real's range
constexpr int EXACT_DIGITS_32 = 7;               // digits computed of a 32-bit real
constexpr int EXACT_DIGITS_64 = 16;              // digits computed of a 64-bit real
constexpr std::size_t EXPONENT_COLUMNS = 4;      // "E+dd", "+ddd", or the blanks of plain G
constexpr std::size_t LIST_WIDTH = 80;           // visible columns of a list-directed line

enum class Op : uint8_t { SKIP, LITERAL, SLASH, SCALE, OPEN, CLOSE, A, I, E, G };

struct Descriptor {
  Op op = Op::SKIP;
  int32_t count = 1;       // repeat count (data, group), columns (X), records (/), k (kP)
  int32_t width = 0;       // w; 0 for A without width; the characters of a literal
  int32_t digits = 0;      // d
  std::size_t text = 0;    // a literal's first character in the format text
  std::size_t length = 0;  // a literal's characters in the format text, doubled quotes included
  std::size_t match = 0;   // OPEN: its CLOSE; CLOSE: its OPEN
};

struct Format {
  std::string_view text;
  std::array<Descriptor, MAX_DESCRIPTORS> list;
  std::size_t size = 0;
  std::size_t reversion = 0;  // the OPEN of the last top-level group, or 0: the start
};

struct Parser {
  Format& format;
  std::size_t at = 0;
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The next character that is not a blank, upper-cased; '\0' at the end of the format.
char peek(Parser& p) {
  while (p.at < p.format.text.size() && p.format.text[p.at] == ' ') ++p.at;
  return p.at < p.format.text.size() ? upper(p.format.text[p.at]) : '\0';
}

// An unsigned number: -1 when none stands here, -2 when it exceeds MAX_NUMBER.
int32_t number(Parser& p) {
  if (!is_digit(peek(p))) return -1;
  int32_t n = 0;
  while (is_digit(peek(p))) {
    n = n * 10 + (p.format.text[p.at++] - '0');
    if (n > MAX_NUMBER) return -2;
  }
  return n;
}

Descriptor* add(Parser& p, Op op, int32_t count) {
  if (p.format.size == MAX_DESCRIPTORS) return nullptr;
  Descriptor& d = p.format.list[p.format.size++];
  d = Descriptor{};
  d.op = op;
  d.count = count;
  return &d;
}

bool parse_list(Parser& p, int depth);

// 'text', with '' standing for one quote; p.at is on the opening quote.
bool parse_literal(Parser& p) {
  const std::string_view text = p.format.text;
  std::size_t i = p.at + 1;
  int32_t characters = 0;
  for (;; ++i, ++characters) {
    if (i >= text.size()) return false;
    if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      break;
    }
  }
  Descriptor* d = add(p, Op::LITERAL, 1);
  if (d == nullptr) return false;
  d->text = p.at + 1;
  d->length = i - (p.at + 1);
  d->width = characters;
  p.at = i + 1;
  return true;
}

// Iw, Ew.d, Gw.d, A, Aw after the letter.
bool parse_data(Parser& p, Op op, int32_t repeat) {
  const int32_t width = number(p);
  int32_t digits = 0;
  if (op == Op::A) {
    if (width == 0 || width < -1) return false;
  } else if (width <= 0) {
    return false;
  }
  if (op == Op::E || op == Op::G) {
    if (peek(p) != '.') return false;
    ++p.at;
    digits = number(p);
    if (digits < 0) return false;
  }
  Descriptor* d = add(p, op, repeat);
  if (d == nullptr) return false;
  d->width = std::max(width, 0);
  d->digits = digits;
  return true;
}

bool parse_group(Parser& p, int depth, int32_t repeat) {
  if (depth == MAX_GROUP_DEPTH) return false;
  const std::size_t open = p.format.size;
  if (add(p, Op::OPEN, repeat) == nullptr || !parse_list(p, depth + 1)) return false;
  const std::size_t close = p.format.size;
  if (add(p, Op::CLOSE, repeat) == nullptr) return false;
  p.format.list[open].match = close;
  p.format.list[close].match = open;
  if (depth == 0) p.format.reversion = open;
  return true;
}

// One descriptor with its count or scale factor.
bool parse_descriptor(Parser& p, int depth) {
  char c = peek(p);
  int32_t sign = 0;
  if (c == '+' || c == '-') {
    sign = c == '-' ? -1 : 1;
    ++p.at;
  }
  const int32_t n = number(p);
  if (n == -2 || (sign != 0 && n < 0)) return false;
  c = peek(p);
  if (c == 'P') {
    ++p.at;
    return n >= 0 && add(p, Op::SCALE, sign == -1 ? -n : n) != nullptr;
  }
  if (sign != 0 || n == 0) return false;  // counts are positive
  const int32_t count = n < 0 ? 1 : n;
  switch (c) {
    case 'X': ++p.at; return add(p, Op::SKIP, count) != nullptr;
    case '/': ++p.at; return add(p, Op::SLASH, count) != nullptr;
    case '(': ++p.at; return parse_group(p, depth, count);
    case '\'': return n < 0 && parse_literal(p);
    case 'A': ++p.at; return parse_data(p, Op::A, count);
    case 'I': ++p.at; return parse_data(p, Op::I, count);
    case 'E': ++p.at; return parse_data(p, Op::E, count);
    case 'G': ++p.at; return parse_data(p, Op::G, count);
    default: return false;
  }
}

// Descriptors up to and including the ')' that closes the list; commas between are optional.
bool parse_list(Parser& p, int depth) {
  for (;;) {
    const char c = peek(p);
    if (c == ')') {
      ++p.at;
      return true;
    }
    if (c == ',') {
      ++p.at;
    } else if (c == '\0' || !parse_descriptor(p, depth)) {
      return false;
    }
  }
}

[[nodiscard]] int parse_format(std::string_view text, Format& format) {
  format.text = text;
  Parser p{format};
  if (peek(p) != '(') return STATUS_FORMAT_ERROR;
  ++p.at;
  if (!parse_list(p, 0) || peek(p) != '\0') return STATUS_FORMAT_ERROR;
  return STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// One operation: the record, the position in it, the items, the scale factor and the status.

struct Transfer {
  const Format& format;
  std::span<const Item> out;    // output: the items to write
  std::span<const Target> in;   // input: the targets to read into
  bool writing;
  int32_t unit;                // the console unit, or -1 for an internal record
  std::span<char> record;      // output: the record being written
  std::string_view source;     // input: the record being read
  std::string* line = nullptr; // input on the console: the line the source views
  std::size_t position = 0;    // columns passed
  std::size_t high = 0;        // columns written (output)
  int scale = 0;
  int status = STATUS_OK;
  std::size_t next = 0;        // the item or target next due
  Where where{};               // output on the console: the place of the write
  bool status_kept = false;    // output on the console: the caller keeps the status
};

bool items_left(const Transfer& t) { return t.next < (t.writing ? t.out.size() : t.in.size()); }

void fail(Transfer& t, int status) {
  if (t.status == STATUS_OK) t.status = status;
}

// Ends the current record: a console record goes out, the next console line comes in; an internal
// record is the only one there is.
void end_record(Transfer& t) {
  if (t.unit < 0) return fail(t, STATUS_RECORD_OVERFLOW);
  if (t.writing) {
    fail(t, console_record(t.unit, std::string_view(t.record.data(), t.high), t.where,
                           t.status_kept));
  } else {
    fail(t, read_console_line(t.unit, *t.line));
    t.source = *t.line;
  }
  t.position = t.high = 0;
}

// The next `width` columns of the output record, the gap an X left before them blank-filled.
// An empty span (and an error) when they lie beyond its end.
std::span<char> output_field(Transfer& t, std::size_t width) {
  if (t.position + width > t.record.size()) {
    fail(t, STATUS_RECORD_OVERFLOW);
    return {};
  }
  if (t.position > t.high) std::fill(&t.record[t.high], &t.record[t.position], ' ');
  const std::span<char> field = t.record.subspan(t.position, width);
  t.position += width;
  t.high = std::max(t.high, t.position);
  return field;
}

// The character in a column of the input record; a console line reads as blanks beyond its end.
char input_char(const Transfer& t, std::size_t column) {
  return column < t.source.size() ? t.source[column] : ' ';
}

// Whether `width` columns can be read from the current position: an internal record ends.
bool input_fits(Transfer& t, std::size_t width) {
  if (t.unit < 0 && t.position + width > t.source.size()) {
    fail(t, STATUS_RECORD_OVERFLOW);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Output editing. Each edit fills a field of exactly its width.

void stars(std::span<char> field) { std::fill(field.begin(), field.end(), '*'); }

// Writes text from `at` on; returns the position after it.
std::size_t put(std::span<char> field, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), field.begin() + static_cast<std::ptrdiff_t>(at));
  return at + text.size();
}

std::size_t put_blanks(std::span<char> field, std::size_t at, std::size_t count) {
  std::fill_n(field.begin() + static_cast<std::ptrdiff_t>(at), count, ' ');
  return at + count;
}

void edit_text(std::span<char> field, std::string_view text) {
  if (field.size() > text.size()) {
    put(field, put_blanks(field, 0, field.size() - text.size()), text);
  } else {
    put(field, 0, text.substr(0, field.size()));
  }
}

void edit_integer(std::span<char> field, int32_t value) {
  std::array<char, 12> text{};
  std::size_t at = text.size();
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    text[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[--at] = '-';
  if (text.size() - at > field.size()) return stars(field);
  edit_text(field, std::string_view(text.data() + at, text.size() - at));
}

// The exponent part of the E form: "E+dd" up to 99, "+ddd" from 100 on.
void put_exponent(std::span<char> field, std::size_t at, int exponent) {
  const int magnitude = std::abs(exponent);
  const char sign = exponent < 0 ? '-' : '+';
  if (magnitude <= 99) {
    const char text[] = {'E', sign, static_cast<char>('0' + magnitude / 10),
                         static_cast<char>('0' + magnitude % 10)};
    put(field, at, std::string_view(text, 4));
  } else {
    const char text[] = {sign, static_cast<char>('0' + magnitude / 100),
                         static_cast<char>('0' + magnitude / 10 % 10),
                         static_cast<char>('0' + magnitude % 10)};
    put(field, at, std::string_view(text, 4));
  }
}

struct Real {
  double value;
  int exact;  // significant digits computed: 7 for a 32-bit item, 16 for a 64-bit one
};

// Ew.d with scale factor k: k digits before the point and d - k + 1 after it for k > 0; for
// k <= 0 the point, -k zeros and d + k digits. The exponent is the decimal exponent less k.
[[nodiscard]] int edit_e(std::span<char> field, Real x, int d, int k) {
  if (k <= -d || k >= d + 2) return STATUS_FORMAT_ERROR;
  if (!std::isfinite(x.value)) {
    stars(field);
    return STATUS_OK;
  }
  const int significant = k > 0 ? d + 1 : d + k;
  const Digits digits = round_digits(x.value, significant, x.exact);
  const bool negative = x.value < 0;  // zero of either sign has none
  const int exponent = x.value == 0 ? 0 : digits.exponent - k;

  // The field: b blanks, the sign, an optional "0" for k <= 0, the mantissa, the exponent part.
  const long long mantissa = k > 0 ? d + 2 : d + 1;
  long long blanks = static_cast<long long>(field.size()) - mantissa - (negative ? 1 : 0) -
                     static_cast<long long>(EXPONENT_COLUMNS);
  const bool zero_before_point = blanks > 0 && k <= 0;
  if (zero_before_point) --blanks;
  if (blanks < 0 || std::abs(exponent) > 999) {
    stars(field);
    return STATUS_OK;
  }
  std::size_t at = put_blanks(field, 0, static_cast<std::size_t>(blanks));
  if (negative) field[at++] = '-';
  if (zero_before_point) field[at++] = '0';
  if (k > 0) {
    for (int i = 0; i < k; ++i) field[at++] = digits.at(i);
    field[at++] = '.';
    for (int i = k; i < significant; ++i) field[at++] = digits.at(i);
  } else {
    field[at++] = '.';
    for (int i = 0; i < -k; ++i) field[at++] = '0';
    for (int i = 0; i < significant; ++i) field[at++] = digits.at(i);
  }
  put_exponent(field, at, exponent);
  return STATUS_OK;
}

// Gw.d: rounded to d digits, a value of decimal exponent 0..d is written plainly with d
// significant digits and four trailing blanks (no scale factor); any other as Ew.d with k.
[[nodiscard]] int edit_g(std::span<char> field, Real x, int d, int k) {
  if (d == 0) return STATUS_FORMAT_ERROR;
  if (!std::isfinite(x.value)) {
    stars(field);
    return STATUS_OK;
  }
  const Digits digits = round_digits(x.value, d, x.exact);
  const int e = x.value == 0 ? 0 : digits.exponent;
  if (e < 0 || e > d) return edit_e(field, x, d, k);

  const bool negative = x.value < 0;
  long long blanks = static_cast<long long>(field.size()) - (d + 1) - (negative ? 1 : 0) -
                     static_cast<long long>(EXPONENT_COLUMNS);
  const bool zero_before_point = blanks > 0 && e == 0;
  if (zero_before_point) --blanks;
  if (blanks < 0) {
    stars(field);
    return STATUS_OK;
  }
  std::size_t at = put_blanks(field, 0, static_cast<std::size_t>(blanks));
  if (negative) field[at++] = '-';
  if (zero_before_point) field[at++] = '0';
  for (int i = 0; i < e; ++i) field[at++] = digits.at(i);
  field[at++] = '.';
  for (int i = e; i < d; ++i) field[at++] = digits.at(i);
  put_blanks(field, at, EXPONENT_COLUMNS);
  return STATUS_OK;
}

bool is_real(Item::Kind kind) { return kind == Item::R32 || kind == Item::R64; }

Real real_of(const Item& item) {
  if (item.kind == Item::R32) return {*static_cast<const float*>(item.ptr), EXACT_DIGITS_32};
  return {*static_cast<const double*>(item.ptr), EXACT_DIGITS_64};
}

std::string_view text_of(const Item& item) {
  return {static_cast<const char*>(item.ptr), item.len};
}

void write_item(Transfer& t, const Descriptor& d, const Item& item) {
  const bool fits = (d.op == Op::A && item.kind == Item::TEXT) ||
                    (d.op == Op::I && item.kind == Item::I32) ||
                    ((d.op == Op::E || d.op == Op::G) && is_real(item.kind));
  if (!fits) return fail(t, STATUS_FORMAT_ERROR);
  const std::size_t width =
      d.op == Op::A && d.width == 0 ? item.len : static_cast<std::size_t>(d.width);
  const std::span<char> field = output_field(t, width);
  if (t.status != STATUS_OK) return;
  switch (d.op) {
    case Op::A: edit_text(field, text_of(item)); break;
    case Op::I: edit_integer(field, *static_cast<const int32_t*>(item.ptr)); break;
    case Op::E: fail(t, edit_e(field, real_of(item), d.digits, t.scale)); break;
    case Op::G: fail(t, edit_g(field, real_of(item), d.digits, t.scale)); break;
    default: break;  // no other descriptor passes the test above
  }
}

void write_literal(Transfer& t, const Descriptor& d) {
  if (!t.writing) return fail(t, STATUS_FORMAT_ERROR);
  const std::span<char> field = output_field(t, static_cast<std::size_t>(d.width));
  if (t.status != STATUS_OK) return;
  const std::string_view raw = t.format.text.substr(d.text, d.length);
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    field[at++] = raw[i];
    if (raw[i] == '\'') ++i;  // '' stands for one quote
  }
}

// ---------------------------------------------------------------------------------------------
// Input editing.

// What a numeric field holds: its mantissa digits as written, the point, the sign, the exponent
// (0 when the field has none).
struct NumberField {
  std::array<char, MAX_FIELD_CHARACTERS> digits{};
  std::size_t count = 0;
  int fraction = -1;  // digits after the point; -1 when the field has no point
  bool negative = false;
  int64_t exponent = 0;  // as written, capped at EXPONENT_CAP in magnitude
  std::size_t used = 0;  // columns taken, a comma that ends the field included
};

enum class Phase { LEAD, INTEGER, FRACTION, EXPONENT_MARK, EXPONENT_SIGN, EXPONENT_DIGITS };

bool is_exponent_letter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// Scans `width` columns from the position: blanks ignored, one leading sign, digits; for a real
// also a point and an exponent ("E" or "D" in either case after a mantissa digit, or a sign after
// a digit that is not directly after the point); a comma ends the field.
[[nodiscard]] int scan_number(const Transfer& t, std::size_t width, bool real,
                              NumberField& n) {
  Phase phase = Phase::LEAD;
  bool signed_mantissa = false, negative_exponent = false;
  int characters = 0;
  n.used = width;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = input_char(t, t.position + i);
    if (c == ' ') continue;
    if (c == ',') {
      n.used = i + 1;
      break;
    }
    const bool sign = c == '+' || c == '-';
    if ((is_digit(c) || sign) && ++characters > MAX_FIELD_CHARACTERS) return STATUS_BAD_VALUE;
    const bool after_mantissa =
        n.count > 0 && (phase == Phase::INTEGER || phase == Phase::FRACTION);
    // A sign right after the point ("1.-5") is no exponent: one needs a fraction digit before it.
    const bool sign_starts_exponent =
        after_mantissa && !(phase == Phase::FRACTION && n.fraction == 0);
    if (is_digit(c)) {
      if (phase == Phase::LEAD || phase == Phase::INTEGER || phase == Phase::FRACTION) {
        if (phase == Phase::LEAD) phase = Phase::INTEGER;
        if (phase == Phase::FRACTION) ++n.fraction;
        n.digits[n.count++] = c;
      } else {
        phase = Phase::EXPONENT_DIGITS;
        n.exponent = std::min(n.exponent * 10 + (c - '0'), EXPONENT_CAP);
      }
    } else if (sign && phase == Phase::LEAD && !signed_mantissa) {
      signed_mantissa = true;
      n.negative = c == '-';
    } else if (sign && real && (sign_starts_exponent || phase == Phase::EXPONENT_MARK)) {
      phase = Phase::EXPONENT_SIGN;
      negative_exponent = c == '-';
    } else if (c == '.' && real && (phase == Phase::LEAD || phase == Phase::INTEGER)) {
      phase = Phase::FRACTION;
      n.fraction = 0;
    } else if (is_exponent_letter(c) && real && after_mantissa) {
      phase = Phase::EXPONENT_MARK;
    } else {
      return STATUS_BAD_CHARACTER;
    }
  }
  if (phase == Phase::EXPONENT_MARK || phase == Phase::EXPONENT_SIGN) return STATUS_BAD_CHARACTER;
  // A sign needs a digit; a point alone (".") has no digit at all and reads as zero.
  if (n.count == 0 && signed_mantissa) return STATUS_BAD_CHARACTER;
  if (negative_exponent) n.exponent = -n.exponent;
  return STATUS_OK;
}

[[nodiscard]] int read_integer(const NumberField& n, int32_t& item) {
  constexpr int64_t LIMIT = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (std::size_t i = 0; i < n.count; ++i)
    magnitude = std::min(magnitude * 10 + (n.digits[i] - '0'), LIMIT + 1);
  if (magnitude > (n.negative ? LIMIT : LIMIT - 1)) return STATUS_BAD_VALUE;
  item = static_cast<int32_t>(n.negative ? -magnitude : magnitude);
  return STATUS_OK;
}

// The field's value correctly rounded to the item's type. Without a point the last d digits are
// the fraction. The result must be finite, and normal unless the field is zero.
template <typename Type>
[[nodiscard]] int read_real(const NumberField& n, int d, Type& item) {
  const int64_t exponent = n.exponent - (n.fraction >= 0 ? n.fraction : d);
  const std::string_view digits(n.digits.data(), n.count);
  Type value = 0;
  if constexpr (sizeof(Type) == 4) {
    value = decimal_to_float(digits, exponent);
  } else {
    value = decimal_to_double(digits, exponent);
  }
  const bool zero_field = digits.find_first_not_of('0') == std::string_view::npos;
  if (std::isinf(value) || (!zero_field && !std::isnormal(value))) return STATUS_BAD_VALUE;
  item = n.negative ? -value : value;
  return STATUS_OK;
}

void read_number(Transfer& t, const Descriptor& d, const Target& item) {
  const std::size_t width = static_cast<std::size_t>(d.width);
  if (!input_fits(t, width)) return;
  NumberField n;
  fail(t, scan_number(t, width, d.op != Op::I, n));
  if (t.status != STATUS_OK) return;
  t.position += n.used;
  if (item.kind == Item::I32) {
    fail(t, read_integer(n, *static_cast<int32_t*>(item.ptr)));
  } else if (item.kind == Item::R32) {
    fail(t, read_real(n, d.digits, *static_cast<float*>(item.ptr)));
  } else {
    fail(t, read_real(n, d.digits, *static_cast<double*>(item.ptr)));
  }
}

// A, Aw: a wider field gives its last L characters, a narrower one is padded with blanks.
void read_text(Transfer& t, const Descriptor& d, const Target& item) {
  const std::size_t width = d.width == 0 ? item.len : static_cast<std::size_t>(d.width);
  if (!input_fits(t, width)) return;
  char* target = static_cast<char*>(item.ptr);
  const std::size_t skip = width > item.len ? width - item.len : 0;
  for (std::size_t i = 0; i < item.len; ++i)
    target[i] = i + skip < width ? input_char(t, t.position + skip + i) : ' ';
  t.position += width;
}

void read_item(Transfer& t, const Descriptor& d, const Target& item) {
  if (d.op == Op::A && item.kind == Item::TEXT) return read_text(t, d, item);
  if ((d.op == Op::I && item.kind == Item::I32) ||
      (d.op == Op::G && is_real(item.kind)))
    return read_number(t, d, item);
  fail(t, STATUS_FORMAT_ERROR);
}

// ---------------------------------------------------------------------------------------------
// The walk.

enum class WalkEnd { FORMAT_END, NO_ITEM, FAILED };

// Carries out the format from descriptor `start` to its end. met_data tells whether a data
// descriptor was reached.
WalkEnd walk(Transfer& t, std::size_t start, bool& met_data) {
  struct Open {
    std::size_t at;
    int32_t left;
  };
  std::array<Open, MAX_GROUP_DEPTH> groups{};
  std::size_t depth = 0;
  met_data = false;
  for (std::size_t i = start; i < t.format.size; ++i) {
    const Descriptor& d = t.format.list[i];
    switch (d.op) {
      case Op::OPEN: groups[depth++] = {i, d.count}; break;
      case Op::CLOSE:
        if (--groups[depth - 1].left > 0) {
          i = groups[depth - 1].at;
        } else {
          --depth;
        }
        break;
      case Op::SKIP:
        t.position = std::min(t.position + static_cast<std::size_t>(d.count), POSITION_LIMIT);
        break;
      case Op::SLASH:
        for (int32_t r = 0; r < d.count && t.status == STATUS_OK; ++r) end_record(t);
        break;
      case Op::SCALE:
        if (t.writing) {
          t.scale = d.count;
        } else {
          fail(t, STATUS_FORMAT_ERROR);  // the scale factor is for output only
        }
        break;
      case Op::LITERAL: write_literal(t, d); break;
      default:
        met_data = true;
        for (int32_t r = 0; r < d.count && t.status == STATUS_OK; ++r) {
          if (!items_left(t)) return WalkEnd::NO_ITEM;
          if (t.writing) {
            write_item(t, d, t.out[t.next++]);
          } else {
            read_item(t, d, t.in[t.next++]);
          }
        }
        break;
    }
    if (t.status != STATUS_OK) return WalkEnd::FAILED;
  }
  return WalkEnd::FORMAT_END;
}

// The whole operation: the walk, then while items remain a new record and a walk from the
// reversion point, which must reach a data descriptor.
void run(Transfer& t) {
  bool met_data = false;
  WalkEnd end = walk(t, 0, met_data);
  while (end == WalkEnd::FORMAT_END && items_left(t)) {
    end_record(t);
    if (t.status != STATUS_OK) return;
    end = walk(t, t.format.reversion, met_data);
    if (end == WalkEnd::FORMAT_END && !met_data) return fail(t, STATUS_FORMAT_ERROR);
  }
}

void finish(int status, int* iostat, int32_t unit, const Where& where) {
  if (iostat != nullptr) {
    *iostat = status;
  } else if (status != STATUS_OK) {
    runtime_error_report(status, unit, where);
  }
}

}  // namespace

void write_fmt(int32_t unit, std::string_view format, Items items, int* iostat, Where where) {
  Format f;
  int status = parse_format(format, f);
  if (status == STATUS_OK) {
    std::array<char, CONSOLE_RECORD> buffer;
    Transfer t{f, {items.begin(), items.size()}, {}, true, unit, buffer, {}};
    t.where = where;
    t.status_kept = iostat != nullptr;
    run(t);
    if (t.status == STATUS_OK) end_record(t);
    status = t.status;
  }
  finish(status, iostat, unit, where);
}

void write_fmt(std::span<char> record, std::string_view format, Items items, int* iostat,
              Where where) {
  Format f;
  int status = parse_format(format, f);
  if (status == STATUS_OK) {
    std::fill(record.begin(), record.end(), ' ');
    Transfer t{f, {items.begin(), items.size()}, {}, true, -1, record, {}};
    run(t);
    status = t.status;
  }
  finish(status, iostat, -1, where);
}

void read_fmt(int32_t unit, std::string_view format, Targets targets, int* iostat, Where where) {
  Format f;
  int status = parse_format(format, f);
  if (status == STATUS_OK) {
    std::string line;
    status = read_console_line(unit, line);
    if (status == STATUS_OK) {
      Transfer t{f, {}, {targets.begin(), targets.size()}, false, unit, {}, line, &line};
      run(t);
      status = t.status;
    }
  }
  finish(status, iostat, unit, where);
}

void read_fmt(std::string_view record, std::string_view format, Targets targets, int* iostat,
             Where where) {
  Format f;
  int status = parse_format(format, f);
  if (status == STATUS_OK) {
    Transfer t{f, {}, {targets.begin(), targets.size()}, false, -1, {}, record};
    run(t);
    status = t.status;
  }
  finish(status, iostat, -1, where);
}

// G15.6 without scale factor. A 32-bit value's decimal exponent lies within -45..39, so the
// exponent form always has the letter and two digits.
void list_real(float value, std::span<char, 15> field) {
  static_cast<void>(edit_g(field, {value, EXACT_DIGITS_32}, 6, 0));  // d and k are valid
}

void write_list(int32_t unit, Items items, Where where) {
  std::string line = " ";  // the blank carriage control
  std::array<char, 15> real{};
  for (const Item& item : items) {
    std::string_view piece;
    if (item.kind == Item::TEXT) {
      piece = std::string_view(static_cast<const char*>(item.ptr), item.len);
    } else if (item.kind == Item::R32) {
      list_real(*static_cast<const float*>(item.ptr), real);
      piece = std::string_view(real.data(), real.size());
    } else {
      runtime_error_report(STATUS_FORMAT_ERROR, unit, where);
    }
    const std::size_t visible = line.size() - 1;
    if (visible > 0 && visible + piece.size() > LIST_WIDTH) {
      require(console_record(unit, line, where), unit, where);
      line.resize(1);  // keeps the blank carriage control
    }
    line += piece;
  }
  require(console_record(unit, line, where), unit, where);
}

void blank_line(int32_t unit, Where where) { write_list(unit, {chars(" ")}, where); }

}  // namespace fmtio
