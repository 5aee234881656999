#include "header/MREAD.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include <unistd.h>

#include "data/IEEE.h"
#include "data/PIXEL.h"
#include "driver/OERROR.h"
#include "fmtio/console.h"
#include "fmtio/exit.h"
#include "fmtio/format.h"
#include "fmtio/records.h"
#include "fmtio/status.h"
#include "fmtio/stop.h"
#include "fmtio/text.h"
#include "header/CARD.h"
#include "header/HDRVAL.h"
#include "header/HINTS.h"
#include "header/MINPUT.h"
#include "header/MSCAN.h"

namespace {

using fmtio::columns;
using fmtio::Record;

constexpr std::string_view SIMPLE_CARD = "SIMPLE  =                    T";  // columns 1-30
constexpr std::string_view IMAGE_EXTENSION = "XTENSION= 'IMAGE   '";            // columns 1-20

ReadOptions options;      // of this run, set by MREAD
InputFile input;          // what the front door opened
std::string_view given;   // the input's name as given, for the hints
int32_t input_unit = -1;

// ---------------------------------------------------------------------------------------------
// The keyword table: a card whose columns 1-10 equal an entry's key gets the entry's action. Other
// keys have no entry: SIMPLE, BITPIX, NAXIS, NAXIS1 and NAXIS2 are read by the first-record checks,
// DATAMIN and DATAMAX come from the scan, COMMENT cards and END carry no value (the carried
// coordinate cards are collected on their own, below).

enum class Action {
  TEXT,            // an 8-character text into a slot
  OBJECT_TEXT,     // the 16-character text of OBJECT into its two slots
  DATE_TEXT,       // the text of DATE, up to 10 characters, into its two slots
  REAL,            // the free-format value field into a slot, the status kept
  REAL_NO_STATUS,  // the free-format value field into a slot; failing: the run-time error report
  REAL_FIELD,      // the free-format value field into a 32-bit field of HDRVAL, the status kept
  EXTRA_AXIS,      // NAXIS3 .. NAXIS9: allowed up to NAXIS and only with the value 1
};

struct Entry {
  std::string_view key;
  Action action;
  int number;                        // the slot, or the axis number of EXTRA_AXIS
  float HeaderValues::*field;        // the field of REAL_FIELD
};

constexpr Entry text_slot(std::string_view key, int slot) {
  return {key, Action::TEXT, slot, nullptr};
}
constexpr Entry real(std::string_view key, int slot) { return {key, Action::REAL, slot, nullptr}; }
constexpr Entry real_without_status(std::string_view key, int slot) {
  return {key, Action::REAL_NO_STATUS, slot, nullptr};
}
constexpr Entry real_field(std::string_view key, float HeaderValues::*field) {
  return {key, Action::REAL_FIELD, 0, field};
}
constexpr Entry object(std::string_view key) {
  return {key, Action::OBJECT_TEXT, SLOT::OBJECT, nullptr};
}
constexpr Entry extra_axis(std::string_view key, int axis) {
  return {key, Action::EXTRA_AXIS, axis, nullptr};
}

constexpr Entry KEYWORDS[] = {
    text_slot("CTYPE1  = ", SLOT::CTYPE1),
    real("CRVAL1  = ", SLOT::CRVAL1),
    real("CDELT1  = ", SLOT::CDELT1),
    real_without_status("CRPIX1  = ", SLOT::CRPIX1),
    text_slot("CTYPE2  = ", SLOT::CTYPE2),
    real("CRVAL2  = ", SLOT::CRVAL2),
    real("CDELT2  = ", SLOT::CDELT2),
    real("CRPIX2  = ", SLOT::CRPIX2),
    object("OBJECT  = "),
    text_slot("ORIGIN  = ", SLOT::ORIGIN),
    {"DATE    = ", Action::DATE_TEXT, SLOT::DATE, nullptr},
    real("BLANK   = ", SLOT::BLANK),
    real_field("BSCALE  = ", &HeaderValues::BSCALE),
    real_field("BZERO   = ", &HeaderValues::BZERO),
    text_slot("BUNIT   = ", SLOT::BUNIT),
    real("EQUINOX = ", SLOT::EQUINOX),
    extra_axis("NAXIS3  = ", 3),
    extra_axis("NAXIS4  = ", 4),
    extra_axis("NAXIS5  = ", 5),
    extra_axis("NAXIS6  = ", 6),
    extra_axis("NAXIS7  = ", 7),
    extra_axis("NAXIS8  = ", 8),
    extra_axis("NAXIS9  = ", 9),
};

// The entries whose cards an extension with INHERIT = T takes from the primary header: the world
// coordinates, the texts and EQUINOX; never the structure or the scaling (BLANK, BSCALE, BZERO).
constexpr bool inheritable(const Entry& entry) {
  return entry.action != Action::EXTRA_AXIS && entry.action != Action::REAL_FIELD &&
         entry.number != SLOT::BLANK;
}

// The entries whose key a card of the header has, inherited cards included.
std::array<bool, std::size(KEYWORDS)> held{};

// Whether a card of the header has the key of the entry that fills a slot.
bool holds(int slot) {
  for (std::size_t i = 0; i < std::size(KEYWORDS); ++i)
    if (inheritable(KEYWORDS[i]) && KEYWORDS[i].number == slot && held[i]) return true;
  return false;
}


[[noreturn]] void refuse(std::string_view c) {
  OERROR(fmtio::join({"MREAD: ----> ", fmtio::printable(columns(c, 1, cards::FIXED_LAST))}),
         hints::refused(c, given, input, input_unit));
}

// ---------------------------------------------------------------------------------------------
// Value conversions of columns 11-30.

// (I20) of columns 11-30, which FITS requires in fixed format for the integer cards. A field that
// does not convert (not an integer, beyond 32 bits) refuses its card; a blank field is zero. Each
// card has its own work value: nothing carries from one card to another.
int32_t integer_value(std::string_view c) {
  int32_t value = 0;
  int status = fmtio::STATUS_OK;
  fmtio::read_fmt(cards::fixed_value(c), "(I20)", {fmtio::i32(value)}, &status);
  if (status != fmtio::STATUS_OK) refuse(c);
  return value;
}

constexpr std::size_t VALUE_COLUMNS = cards::COLUMNS - cards::VALUE_FIRST + 1;  // columns 11-80

bool ends_value(char ch) { return ch == ' ' || ch == '/' || ch == ','; }

// The value field of a real keyword, which FITS lets stand anywhere in columns 11-80. When columns
// 11-30 hold more than blanks: those columns, extended past column 30 while the last column taken
// and the next both continue the value, then cut before the first "/". Otherwise: the run that
// starts at the first non-blank column after 30 and ends before a blank, "/" or ",", empty when
// that column is such a break or there is none. A value that ends by column 30 (a blank or "/" in
// column 31) gives columns 11-30 as they stand.
std::string_view value_field(std::string_view c) {
  const std::string_view fixed = cards::fixed_value(c);
  if (fixed.find_first_not_of(' ') != std::string_view::npos) {
    std::size_t end = cards::FIXED_LAST;  // columns 11..end are taken; c[end] is the next column
    while (end < c.size() && !ends_value(c[end - 1]) && !ends_value(c[end])) ++end;
    const std::string_view field = columns(c, cards::VALUE_FIRST, end);
    return field.substr(0, field.find('/'));
  }
  const std::size_t start = c.find_first_not_of(' ', cards::FIXED_LAST);
  if (start == std::string_view::npos) return {};
  std::size_t end = start;
  while (end < c.size() && !ends_value(c[end])) ++end;
  return c.substr(start, end - start);
}

// The value field of a real keyword read as (Gw.0) over its own width: the field, blank-padded to
// the width of every possible field (blanks read as nothing).
void read_real_field(std::string_view c, fmtio::Target value, int* iostat) {
  std::array<char, VALUE_COLUMNS> field;
  fmtio::assign(field, value_field(c));
  fmtio::read_fmt(std::string_view(field.data(), field.size()), "(G70.0)", {value}, iostat);
}

// A real keyword's value into a slot; a field that does not convert leaves the slot as it was.
// Without iostat a failure is the run-time error report.
void real_value(std::string_view c, int slot, int* iostat) {
  double value = HDRVAL.real(slot);
  read_real_field(c, fmtio::r64(value), iostat);
  HDRVAL.set_real(slot, value);
}

// Whether the value is a quoted text, its opening quote in column 11.
bool quoted(std::string_view c) { return c[cards::VALUE_FIRST - 1] == '\''; }

// The count characters of a text value that follow its first skip, as they stand in the card.
std::string_view text_chars(std::string_view c, std::size_t skip, std::size_t count) {
  return c.substr(cards::TEXT_FIRST - 1 + skip, count);
}

// The length of a quoted value: its characters up to the closing quote (or the end of the card),
// at most limit of them. A doubled quote is one character of the value, kept as the two quotes,
// and is never split: a cut that would fall between them falls before the pair.
std::size_t quoted_length(std::string_view c, std::size_t limit) {
  std::size_t length = 0;
  for (std::size_t at = cards::TEXT_FIRST - 1; at < c.size();) {
    std::size_t step = 1;
    if (c[at] == '\'') {
      if (at + 1 >= c.size() || c[at + 1] != '\'') break;  // the closing quote
      step = 2;
    }
    if (length + step > limit) break;
    length += step;
    at += step;
  }
  return length;
}

// The whole value of a text (HDRVAL.WHOLE): the quoted value, trailing blanks dropped, cut to
// what a card can hold; none for a card without the opening quote, whose slot holds all it gives.
void take_whole(std::string_view c, int slot) {
  WholeText& whole = HDRVAL.whole_text(slot);
  whole.size = 0;
  if (!quoted(c)) return;
  const std::string_view value = text_chars(c, 0, quoted_length(c, cards::COLUMNS));
  const std::size_t kept = value.find_last_not_of(' ') + 1;  // npos + 1 is 0
  whole.size = quoted_length(c, std::min(kept, WholeText::MOST));
  std::copy_n(value.begin(), whole.size, whole.chars.begin());
}

// The text slot holds the quoted value, blank-padded; a card without the opening quote gives the
// 8 columns from column 12 on as they stand.
void take_text(std::string_view c, int slot) {
  HDRVAL.set_string(slot, text_chars(c, 0, quoted(c) ? quoted_length(c, 8) : 8));
  take_whole(c, slot);
}

// DATE: up to 10 characters of the value (an ISO date, without the time that may follow it); a
// card without the opening quote gives the 8 columns from column 12 on as they stand.
void take_date(std::string_view c) {
  HDRVAL.set_date(text_chars(c, 0, quoted(c) ? quoted_length(c, DATE_CHARS) : 8));
}

// OBJECT: characters 1-8 of the value into its first slot; characters 9-16 into the second only
// when the value goes on past 8 characters, otherwise the second keeps what it held. Without the
// opening quote, the 8 columns from column 12 on and, unless a quote follows them, the next 8.
void take_object(std::string_view c) {
  take_whole(c, SLOT::OBJECT);
  if (quoted(c)) {
    const std::size_t length = quoted_length(c, 16);
    HDRVAL.set_string(SLOT::OBJECT, text_chars(c, 0, std::min<std::size_t>(length, 8)));
    if (length > 8) HDRVAL.set_string(SLOT::OBJECT + 1, text_chars(c, 8, length - 8));
  } else {
    HDRVAL.set_string(SLOT::OBJECT, text_chars(c, 0, 8));
    if (text_chars(c, 8, 1) != "'") HDRVAL.set_string(SLOT::OBJECT + 1, text_chars(c, 8, 8));
  }
}

// The action of an entry on card c. naxis is the NAXIS of the first record; ios takes the status
// of the conversions that keep one.
void apply(const Entry& entry, std::string_view c, int32_t naxis, int& ios) {
  switch (entry.action) {
    case Action::TEXT:
      take_text(c, entry.number);
      break;
    case Action::OBJECT_TEXT:
      take_object(c);
      break;
    case Action::DATE_TEXT:
      take_date(c);
      break;
    case Action::REAL:
      real_value(c, entry.number, &ios);
      break;
    case Action::REAL_NO_STATUS:
      real_value(c, entry.number, nullptr);
      break;
    case Action::REAL_FIELD:
      read_real_field(c, fmtio::r32(HDRVAL.*entry.field), &ios);
      break;
    case Action::EXTRA_AXIS:
      if (naxis < entry.number || integer_value(c) != 1) refuse(c);
      break;
  }
}

// The keyword parse of cards 1..count of a header record: entry by entry, and for each entry
// card by card, so the later of two equal keywords wins and among failing extra axes the smallest
// axis number is reported. Of a record of the primary header that an extension inherits from,
// only the inheritable entries. The statuses kept are stored and never examined.
void parse_cards(const Record& record, int count, int32_t naxis, bool inherited = false) {
  int ios = 0;
  for (std::size_t i = 0; i < std::size(KEYWORDS); ++i) {
    const Entry& entry = KEYWORDS[i];
    if (inherited && !inheritable(entry)) continue;
    for (int k = 1; k <= count; ++k) {
      const std::string_view c = cards::of(record, k);
      if (cards::key_of(c) != entry.key) continue;
      held[i] = true;
      apply(entry, c, naxis, ios);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The carried coordinate cards (HDRVAL.CARRIED): of each carried keyword the last card and its
// place, as the keyword table takes the later of two cards.

// The number of PVi_m (i 1 or 2, m 0 to 99 written without leading zeros) among the carried
// keywords, or -1 for any other name.
int pv_key(std::string_view name) {
  if (name.size() < 5 || name.size() > 6 || !name.starts_with("PV") || name[3] != '_') return -1;
  if (name[2] != '1' && name[2] != '2') return -1;
  const std::string_view m = name.substr(4);
  int64_t number = 0;
  if (fmtio::parse_digits(m, number) != fmtio::Digits::VALUE || (m.size() == 2 && m[0] == '0'))
    return -1;
  return CARRY::PV + (name[2] - '1') * CARRY::PV_PER_AXIS + static_cast<int>(number);
}

// The number of the carried keyword a card has, or -1: the keyword stands in columns 1-8,
// blank-padded, and columns 9-10 are "= ".
int carried_key(std::string_view c) {
  if (columns(c, cards::EQUALS, cards::VALUE_FIRST - 1) != "= ") return -1;
  const std::string_view key = columns(c, 1, cards::KEY_LAST);
  const std::string_view name = key.substr(0, key.find(' '));
  if (key.find_first_not_of(' ', name.size()) != std::string_view::npos) return -1;
  const auto named = std::find(CARRY::NAMES.begin(), CARRY::NAMES.end(), name);
  if (named != CARRY::NAMES.end()) return static_cast<int>(named - CARRY::NAMES.begin());
  return pv_key(name);
}

// Cards 1..count of a header record whose card 1 stands at place first.
void collect_carried(const Record& record, int64_t first, int count) {
  for (int k = 1; k <= count; ++k) {
    const std::string_view c = cards::of(record, k);
    const int key = carried_key(c);
    if (key < 0) continue;
    CarriedCard& carried = HDRVAL.CARRIED[static_cast<std::size_t>(key)];
    carried.place = first + k - 1;
    std::copy(c.begin(), c.end(), carried.text.begin());
  }
}

// ---------------------------------------------------------------------------------------------
// The first header record: its echo and the checks of cards 1 to 5.

void echo_first_record(const Record& record) {
  cards::echo(record, cards::PER_RECORD);
  fmtio::blank_line(fmtio::UNIT_STDOUT);
}

// Card k of the record when its columns 1-10 are key; any other card k is refused.
std::string_view card_with_key(const Record& record, int k, std::string_view key) {
  const std::string_view c = cards::of(record, k);
  if (cards::key_of(c) != key) refuse(c);
  return c;
}

// Whoever answers at a terminal sees the question there even when standard output goes to a file
// or is quiet.
bool question_hidden_from_terminal() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1 &&
         (isatty(STDOUT_FILENO) != 1 || fmtio::standard_output_quiet());
}

// "y" or "Y" goes on; any other answer stops the run without a message. The answer read keeps no
// status: at the end of the input it is the run-time error report. With the "yes" option the
// question is shown and answered "y" without reading anything.
void ask_16bit_question() {
  const fmtio::Items question = {fmtio::chars("Image is already 16 bit."),
                                 fmtio::chars("Do you want to continue (Y or N; Default: N)? ")};
  fmtio::write_list(fmtio::UNIT_STDOUT, question);
  if (options.yes) return;
  if (question_hidden_from_terminal()) fmtio::write_list(fmtio::UNIT_CONSOLE, question);
  std::array<char, 1> answer{' '};
  fmtio::read_fmt(fmtio::UNIT_STDIN, "(A)", {fmtio::chars(std::span<char>(answer))});
  if (answer[0] != 'y' && answer[0] != 'Y') fmtio::stop(fmtio::EXIT_DONE);
}

// The BLANK slot before the keyword parse: the undefined code of integer data (-1 for 8-bit data,
// which have none), the largest subnormal for IEEE data.
template <class Type>
double default_blank() {
  using Value = typename Type::Value;
  if constexpr (Type::BITPIX == 8) {
    return -1.0;
  } else if constexpr (std::is_integral_v<Value>) {
    return std::numeric_limits<Value>::lowest();
  } else {
    Value blank = 0;
    if constexpr (Type::SIZE == 4) RMINNORMAL(blank);
    if constexpr (Type::SIZE == 8) DMINNORMAL(blank);
    return blank;
  }
}

// The record layout of the data and the default BLANK, from the type BITPIX names; false for any
// other BITPIX.
bool set_layout(int64_t bitpix) {
  return pixel::with_type(bitpix, [](auto type) {
    using Type = decltype(type);
    HDRVAL.set_real(SLOT::BLANK, default_blank<Type>());
    HDRVAL.NPERREC = Type::PER_RECORD;
    HDRVAL.RECSTEP = Type::STEP;
  });
}

// NAXIS1 or NAXIS2 from card k. A length of 0 or less passes here; the output stage refuses it
// before any file is touched.
void axis_length(const Record& record, int k, std::string_view key, int slot) {
  HDRVAL.set_real(slot, integer_value(card_with_key(record, k, key)));
}

// The checks of cards 1 to 5; returns NAXIS.
int32_t check_first_record(const Record& record) {
  // An image extension opens with XTENSION where a primary image has SIMPLE.
  const std::string_view simple = cards::of(record, 1);
  const bool opens_image = input.extension ? simple.starts_with(IMAGE_EXTENSION)
                                           : simple.starts_with(SIMPLE_CARD);
  if (!opens_image) refuse(simple);

  const std::string_view bitpix = card_with_key(record, 2, "BITPIX  = ");
  HDRVAL.set_real(SLOT::BITPIX, integer_value(bitpix));
  const int64_t type = HDRVAL.whole(SLOT::BITPIX);
  if (!set_layout(type)) refuse(bitpix);
  if (type == pixel::I16::BITPIX) ask_16bit_question();

  const std::string_view naxis_card = card_with_key(record, 3, "NAXIS   = ");
  const int32_t naxis = integer_value(naxis_card);
  if (naxis < 2 || naxis > 9) refuse(naxis_card);

  axis_length(record, 4, "NAXIS1  = ", SLOT::NAXIS1);
  axis_length(record, 5, "NAXIS2  = ", SLOT::NAXIS2);
  return naxis;
}

// ---------------------------------------------------------------------------------------------
// The header records, up to the one that holds the END card.

// The primary header's cards that an extension with INHERIT = T takes, read as if they stood
// before its first card: its own cards, read later, win.
void read_inherited() {
  Record record;
  for (int64_t n = 1; n <= primary_header_records(); ++n) {
    if (read_primary_record(n, record) != fmtio::STATUS_OK) OERROR("Cannot read from FITS file");
    const int before_end = cards::cards_before_end(record);
    const int count = before_end >= 0 ? before_end : cards::PER_RECORD;
    parse_cards(record, count, 0, true);
    collect_carried(record, (n - 1) * cards::PER_RECORD + 1 - INHERITED_PLACES, count);
    if (before_end >= 0) return;
  }
}

void set_defaults() {
  if (options.fits_defaults) HDRVAL.BSCALE = 1.0f;  // as FITS defines a header without BSCALE
  for (int slot : {SLOT::CRVAL1, SLOT::CRVAL2, SLOT::CDELT1, SLOT::CDELT2, SLOT::CRPIX1,
                   SLOT::CRPIX2})
    HDRVAL.set_real(slot, 1.0);
  for (int slot : {SLOT::NAXIS1, SLOT::NAXIS2, SLOT::EQUINOX}) HDRVAL.set_real(slot, 0.0);
  for (int slot : {SLOT::CTYPE1, SLOT::CTYPE2, SLOT::DATE, SLOT::DATE + 1, SLOT::OBJECT,
                   SLOT::OBJECT + 1, SLOT::ORIGIN, SLOT::BUNIT})
    HDRVAL.set_string(slot, "");
  for (WholeText& whole : HDRVAL.WHOLE) whole.size = 0;
  held.fill(false);
}

void read_header_records(int32_t unit) {
  Record record;
  int32_t naxis = 0;
  for (int64_t nrec = 1;; ++nrec) {
    // Every number beyond the five columns of (I5) shows as "*****", so a record number beyond the
    // 32-bit range of the item shows through its nearest 32-bit value with the same text.
    const int32_t number = saturated_32(nrec);
    fmtio::write_fmt(fmtio::UNIT_STDOUT, "(1X, A, I5, A)",
                     {fmtio::chars("Reading the "), fmtio::i32(number),
                      fmtio::chars(" header record from FITS file")});
    // A read past the last record (a header without END) gives -1, a failure as any other.
    if (fmtio::read_record(unit, nrec, record) != fmtio::STATUS_OK)
      OERROR("Cannot read from FITS file");
    if (nrec == 1) {
      echo_first_record(record);
      naxis = check_first_record(record);
      if (input.inherits) read_inherited();
    }
    const int before_end = cards::cards_before_end(record);
    if (before_end >= 0) {
      fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars("Last header record found")});
      HDRVAL.NHDREC = nrec;
    }
    const int count = before_end >= 0 ? before_end : cards::PER_RECORD;
    parse_cards(record, count, naxis);
    collect_carried(record, (nrec - 1) * cards::PER_RECORD + 1, count);
    if (before_end >= 0) return;
  }
}

// ---------------------------------------------------------------------------------------------
// After the last header record: the defaults that depend on which cards the header holds, the
// record arithmetic, the BSCALE check, the EQUINOX default.

bool carried(int key) { return HDRVAL.CARRIED[static_cast<std::size_t>(key)].place != 0; }

// FITS takes an absent CRVALn or CRPIXn as 0. The default 1 places the world coordinates as
// readers do only on an axis without any coordinate card (the pixel number either way), so an
// axis with one has 0 for those it lacks.
void default_reference_point() {
  static_assert(CARRY::CUNIT2 == CARRY::CUNIT1 + 1 && CARRY::named("CD2_2") == CARRY::CD1_1 + 3 &&
                CARRY::named("PC2_2") == CARRY::PC1_1 + 3);
  struct Axis {
    int ctype, crval, cdelt, crpix;
  };
  constexpr Axis AXES[] = {{SLOT::CTYPE1, SLOT::CRVAL1, SLOT::CDELT1, SLOT::CRPIX1},
                           {SLOT::CTYPE2, SLOT::CRVAL2, SLOT::CDELT2, SLOT::CRPIX2}};
  for (int i = 0; i < 2; ++i) {
    const Axis& a = AXES[i];
    const int row = 2 * i;  // CDi_1, CDi_2 and PCi_1, PCi_2 of the matrices' rows
    const bool coordinates = holds(a.ctype) || holds(a.crval) || holds(a.cdelt) ||
                             holds(a.crpix) || carried(CARRY::CUNIT1 + i) ||
                             carried(CARRY::CD1_1 + row) || carried(CARRY::CD1_1 + row + 1) ||
                             carried(CARRY::PC1_1 + row) || carried(CARRY::PC1_1 + row + 1);
    if (!coordinates) continue;
    if (!holds(a.crval)) HDRVAL.set_real(a.crval, 0.0);
    if (!holds(a.crpix)) HDRVAL.set_real(a.crpix, 0.0);
  }
}

void apply_held_defaults() {
  HDRVAL.EQUINOX_CARD = holds(SLOT::EQUINOX);
  default_reference_point();
}

// Up to 9999 records (and for a negative count) the (I5, A) line, whose first column is the
// carriage control of the console record; from 10000 on, which (I5) would cut to a carriage
// control and four digits or show as asterisks, the whole count after a blank carriage control.
void show_record_count() {
  constexpr std::string_view TEXT = " records in FITS file";
  if (HDRVAL.LASTREC < 10000) {
    const int32_t records = saturated_32(HDRVAL.LASTREC);
    fmtio::write_fmt(fmtio::UNIT_STDOUT, "(I5, A)", {fmtio::i32(records), fmtio::chars(TEXT)});
    return;
  }
  std::array<char, 20> digits;
  const auto end = std::to_chars(digits.begin(), digits.end(), HDRVAL.LASTREC).ptr;
  fmtio::write_list(fmtio::UNIT_STDOUT,
                    {fmtio::chars(std::string_view(digits.data(), end)), fmtio::chars(TEXT)});
}

void check_header_parameters() {
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars("Checking input FITS header parameters")});
  fmtio::blank_line(fmtio::UNIT_STDOUT);

  // Both lengths are 32-bit values of (I20) fields, so the product cannot overflow.
  const int64_t npix = HDRVAL.whole(SLOT::NAXIS1) * HDRVAL.whole(SLOT::NAXIS2);
  const int64_t nperrec = HDRVAL.NPERREC;
  HDRVAL.LASTREC = HDRVAL.NHDREC + npix / nperrec + (npix % nperrec != 0 ? 1 : 0);
  HDRVAL.NLAST = static_cast<int32_t>(npix - (HDRVAL.LASTREC - HDRVAL.NHDREC - 1) * nperrec);

  show_record_count();

  if (HDRVAL.whole(SLOT::BITPIX) > 0 && HDRVAL.BSCALE == 0.0f)
    OERROR("MREAD: Bad BSCALE", hints::bad_bscale(input_unit, HDRVAL.NHDREC));

  default_equinox();
}

// No file holds a record number outside the signed 32-bit range, below or above.
void check_record_range() {
  if (HDRVAL.LASTREC < std::numeric_limits<int32_t>::min() ||
      HDRVAL.LASTREC > std::numeric_limits<int32_t>::max())
    OERROR("MREAD: Cannot read FITS file");
}

}  // namespace

void MREAD(std::string_view name, int32_t unit, const std::function<void()>& before_scan,
           const ReadOptions& read_options) {
  options = read_options;
  given = name;
  input_unit = unit;
  input = open_input(name, unit);
  HDRVAL.INHERITS = input.inherits;
  set_defaults();
  read_header_records(unit);
  apply_held_defaults();
  check_header_parameters();
  check_record_range();
  if (before_scan) before_scan();
  MSCAN(unit, options.range);
}
