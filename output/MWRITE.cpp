#include "output/MWRITE.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "data/CHECKSUM.h"
#include "data/IEEE.h"
#include "data/PIXEL.h"
#include "driver/OERROR.h"
#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/records.h"
#include "fmtio/text.h"
#include "header/CARD.h"
#include "header/HDRVAL.h"
#include "header/HINTS.h"
#include "output/KEPT.h"

namespace {

using Header = fmtio::Record;

// The first column of a keyword card's comment; "/" stands in column 32.
constexpr std::size_t COMMENT_FIRST = 36;
constexpr std::size_t SLASH = 32;

// ---------------------------------------------------------------------------------------------
// Where the values come from.

// A text written whole: its card has no comment, and the text may run to column 79.
struct Whole {
  std::string_view text;
};

// A card's value: a logical, an integer, a 64-bit real (written with ten digits), a 32-bit real
// (written with the digits of a single), a text or a text written whole.
using Value = std::variant<bool, int64_t, double, float, std::string_view, Whole>;
using Source = Value (*)();

// OUTSCALE and OUTZERO map DATAMIN to -32767 and DATAMAX to +32767, leaving -32768 for the blank
// code. OUTZERO is taken from the quotient before it is rounded to 32 bits.
void set_output_scaling() {
  const long double range = static_cast<long double>(HDRVAL.DATAMAX) - HDRVAL.DATAMIN;
  const long double q = range / (2 * pixel::HIGHEST_CODE);
  HDRVAL.OUTSCALE = to_single(q);
  HDRVAL.OUTZERO = to_single(HDRVAL.DATAMIN + pixel::HIGHEST_CODE * q);
}

// 16-bit data are copied unchanged, so their header carries the input's own scaling and BLANK;
// the data of every other type are converted, and carry the scaling the codes were computed with.
bool copied() { return HDRVAL.whole(SLOT::BITPIX) == pixel::I16::BITPIX; }

// The BLANK of 16-bit data that are copied unchanged: the input's own, when it is a 16-bit code;
// otherwise -32768, the code that the data scan treated as undefined.
int64_t copied_blank() {
  const double blank = HDRVAL.real(SLOT::BLANK);
  const bool code = blank >= INT16_MIN && blank <= INT16_MAX && blank == std::trunc(blank);
  return code ? static_cast<int64_t>(blank) : pixel::BLANK_CODE;
}

// A 32-bit value that other numbers were computed with goes out as the 64-bit real it converts to
// unchanged: all ten digits of its exact binary value name that single and no other and state it
// within half a unit of the 10th digit. Seven digits can be hundreds of codes away in BZERO.
Value exact(float v) { return static_cast<double>(v); }

// The input's DATE; when every character of its value is a blank (no DATE card, or a blank one),
// the date of the conversion: a blank DATE is invalid FITS and fails every validator.
Value date() {
  const std::string_view own = HDRVAL.date();
  if (own.find_first_not_of(' ') != std::string_view::npos) return own;
  return std::string_view(HDRVAL.RUNDATE.data(), HDRVAL.RUNDATE.size());
}

template <int SLOT_>
Value slot_whole() { return HDRVAL.whole(SLOT_); }
template <int SLOT_>
Value slot_real() { return HDRVAL.real(SLOT_); }
template <int SLOT_>
Value slot_string() { return HDRVAL.string(SLOT_); }
template <int64_t N>
Value constant() { return N; }

// A text that does not fit its slot (or OBJECT's two) goes out whole, one that fits as its slot
// holds it: a value the input cut short would name other units, another object.
Value whole_or(int slot, std::string_view in_slot) {
  const WholeText& whole = HDRVAL.whole_text(slot);
  return whole.size > in_slot.size() ? Value(Whole{whole.view()}) : Value(in_slot);
}
template <int SLOT_>
Value slot_text() { return whole_or(SLOT_, HDRVAL.string(SLOT_)); }

// CTYPE goes out whole only with the input header kept, so that a type such as "RA---TAN-SIP"
// stays with the distortion cards kept after it; otherwise as its slot holds it.
template <int SLOT_>
Value ctype() { return HDRVAL.KEEP_HEADER ? slot_text<SLOT_>() : slot_string<SLOT_>(); }

Value conforms() { return true; }
Value object() { return whole_or(SLOT::OBJECT, HDRVAL.object()); }
Value blank() { return copied() ? copied_blank() : int64_t{pixel::BLANK_CODE}; }
Value bscale() { return copied() ? Value(HDRVAL.BSCALE) : exact(HDRVAL.OUTSCALE); }
Value bzero() { return copied() ? Value(HDRVAL.BZERO) : exact(HDRVAL.OUTZERO); }
Value datamin() { return HDRVAL.DATAMIN; }
Value datamax() { return HDRVAL.DATAMAX; }

// ---------------------------------------------------------------------------------------------
// The template: the 36 cards of the output header in order, each with where its value comes from
// and how it is written. The EQUINOX card stands only in the celestial case; otherwise the cards
// after it move up one place and a second "COMMENT C" ends them.

enum class Form {
  KEYWORD,   // "=" in column 9, the value in columns 11-30, "/" in column 32, the comment from 36
  KEY_ONLY,  // the key alone: "COMMENT" and its letter in column 9, or "END"
};
enum class When { ALWAYS, CELESTIAL, NOT_CELESTIAL };

struct Card {
  std::string_view key;
  Form form;
  Source value;
  std::string_view comment = "";
  When when = When::ALWAYS;
};

constexpr Card keyword(std::string_view key, Source value, std::string_view comment = "",
                       When when = When::ALWAYS) {
  return {key, Form::KEYWORD, value, comment, when};
}
constexpr Card key_only(std::string_view key, When when = When::ALWAYS) {
  return {key, Form::KEY_ONLY, nullptr, "", when};
}

constexpr std::array<Card, cards::PER_RECORD + 1> TEMPLATE = {{
    keyword("SIMPLE", conforms, "Converted for ZOR"),
    keyword("BITPIX", constant<16>, "Header is not that"),
    keyword("NAXIS", constant<2>, "of the original"),
    keyword("NAXIS1", slot_whole<SLOT::NAXIS1>, "data file"),
    keyword("NAXIS2", slot_whole<SLOT::NAXIS2>),
    keyword("CTYPE1", ctype<SLOT::CTYPE1>),
    keyword("CRVAL1", slot_real<SLOT::CRVAL1>),
    keyword("CDELT1", slot_real<SLOT::CDELT1>),
    keyword("CRPIX1", slot_real<SLOT::CRPIX1>),
    keyword("CTYPE2", ctype<SLOT::CTYPE2>),
    keyword("CRVAL2", slot_real<SLOT::CRVAL2>),
    keyword("CDELT2", slot_real<SLOT::CDELT2>),
    keyword("CRPIX2", slot_real<SLOT::CRPIX2>),
    keyword("OBJECT", object),
    keyword("ORIGIN", slot_text<SLOT::ORIGIN>),
    keyword("DATE", date),
    keyword("BLANK", blank),
    keyword("BSCALE", bscale),
    keyword("BZERO", bzero),
    keyword("BUNIT", slot_text<SLOT::BUNIT>),
    keyword("DATAMIN", datamin),
    keyword("DATAMAX", datamax),
    keyword("EQUINOX", slot_real<SLOT::EQUINOX>, "", When::CELESTIAL),
    key_only("COMMENT 1"),
    key_only("COMMENT 2"),
    key_only("COMMENT 3"),
    key_only("COMMENT 4"),
    key_only("COMMENT B"),
    key_only("COMMENT C"),
    key_only("COMMENT D"),
    key_only("COMMENT E"),
    key_only("COMMENT F"),
    key_only("COMMENT G"),
    key_only("COMMENT H"),
    key_only("COMMENT I"),
    key_only("COMMENT C", When::NOT_CELESTIAL),
    key_only("END"),
}};

// The cards of a header of either case: all rows but those of the other case.
constexpr int cards_without(When other) {
  return static_cast<int>(std::count_if(TEMPLATE.begin(), TEMPLATE.end(),
                                        [other](const Card& c) { return c.when != other; }));
}
static_assert(cards_without(When::CELESTIAL) == cards::PER_RECORD);
static_assert(cards_without(When::NOT_CELESTIAL) == cards::PER_RECORD);

// ---------------------------------------------------------------------------------------------
// How the values are written.

// A logical value in column 30, as FITS requires.
void put_logical(std::span<char> field, bool value) { field.back() = value ? 'T' : 'F'; }

// Integers fill columns 11-30 with (I20), right-justified to column 30 like every FITS writer,
// so that no value of an axis or of BLANK becomes asterisks.
void put_integer(std::span<char> field, int64_t value, int& ios) {
  const int32_t v = saturated_32(value);
  fmtio::write_fmt(field, "(I20)", {fmtio::i32(v)}, &ios);
}

// Reals fill columns 15-30 with (1P, E16.9). A three-digit exponent leaves no room for the letter
// there (" 1.000000000+100"), and a card without it is unreadable to other FITS tools, so such a
// value gets one mantissa digit fewer and keeps its "E": " 1.00000000E+100".
void put_real(std::span<char> value_field, fmtio::Item value, int& ios) {
  const std::span<char> field = value_field.last(16);
  fmtio::write_fmt(field, "(1P, E16.9)", {value}, &ios);
  const bool three_digits = std::find(field.begin(), field.end(), 'E') == field.end() &&
                            (field[12] == '+' || field[12] == '-');
  if (!three_digits) return;
  std::array<char, 15> shorter;
  fmtio::write_fmt(shorter, "(1P, E15.8)", {value}, &ios);
  const std::size_t sign = 11;  // "-1.50000000" then the exponent's sign and three digits
  std::copy_n(shorter.begin(), sign, field.begin());
  field[sign] = 'E';
  std::copy(shorter.begin() + sign, shorter.end(), field.begin() + sign + 1);
}

// A text value between quotes from column 11, the closing quote right after it. A FITS header
// holds printable ASCII only, so every other byte of the stored value shows as "?" in the card
// (and so in the echo of the header).
void put_text(std::span<char> c, std::string_view value) {
  const std::span<char> quoted = c.subspan(cards::VALUE_FIRST - 1, value.size() + 2);
  quoted.front() = '\'';
  fmtio::assign(quoted.subspan(1, value.size()), fmtio::printable(value));
  quoted.back() = '\'';
}

// Every field write keeps its status and never examines it.
void put_value(std::span<char> c, const Value& value, int& ios) {
  const std::span<char> field = cards::fixed_value(c);
  if (const bool* v = std::get_if<bool>(&value)) put_logical(field, *v);
  if (const int64_t* v = std::get_if<int64_t>(&value)) put_integer(field, *v, ios);
  if (const double* v = std::get_if<double>(&value)) put_real(field, fmtio::r64(*v), ios);
  if (const float* v = std::get_if<float>(&value)) put_real(field, fmtio::r32(*v), ios);
  if (const auto* v = std::get_if<std::string_view>(&value)) put_text(c, *v);
  if (const Whole* v = std::get_if<Whole>(&value)) put_text(c, v->text);
}

void put_card(std::span<char> c, const Card& card, int& ios) {
  fmtio::assign(fmtio::columns(c, 1, card.key.size()), card.key);
  if (card.form != Form::KEYWORD) return;
  c[cards::EQUALS - 1] = '=';
  const Value value = card.value();
  if (!std::holds_alternative<Whole>(value)) c[SLASH - 1] = '/';
  fmtio::assign(c.subspan(COMMENT_FIRST - 1), card.comment);
  put_value(c, value, ios);
}

// The number of cards the echo shows of a header without the rows of the other case: the keyword
// cards and the first comment card.
constexpr int echoed_cards(When other) {
  int k = 0, echoed = 0;
  for (const Card& card : TEMPLATE) {
    if (card.when == other) continue;
    ++k;
    if (card.form == Form::KEYWORD) echoed = k + 1;
  }
  return echoed;
}

// Fills the header from the template; returns echoed_cards of its case.
int fill(Header& header) {
  std::memset(header.data(), ' ', header.size());
  const When skipped = celestial() ? When::NOT_CELESTIAL : When::CELESTIAL;
  int ios = 0;
  int k = 0;
  for (const Card& card : TEMPLATE) {
    if (card.when == skipped) continue;
    put_card(cards::of(header, ++k), card, ios);
  }
  return echoed_cards(skipped);
}

// ---------------------------------------------------------------------------------------------
// The coordinate cards of the input that complete what the template keeps of axes 1 and 2 (a CD
// or PC matrix, units, poles, the frame, projection parameters): without them a reader places the
// sky wrongly. They take the filler places after "COMMENT 1", so the echo and every card up to it
// stay the same.

// The most named cards carried_order takes: the frame (or the card put_carried makes in its
// place), a matrix of four, CUNIT1, CUNIT2, LONPOLE and LATPOLE (CROTA2 stands only in place of a
// matrix). They fit in the places after the echoed cards and before END in either case.
constexpr int MOST_NAMED = 1 + 4 + 4;
static_assert(MOST_NAMED <= cards::PER_RECORD - 1 - echoed_cards(When::CELESTIAL));
static_assert(MOST_NAMED <= cards::PER_RECORD - 1 - echoed_cards(When::NOT_CELESTIAL));

const CarriedCard& card_of(int key) { return HDRVAL.CARRIED[static_cast<std::size_t>(key)]; }
bool carried(int key) { return card_of(key).place != 0; }

// The carried keywords present in the order they are written, as far as there is room: RADESYS,
// or else RADECSYS; the CD cards, or else the PC cards; CUNIT1, CUNIT2, LONPOLE, LATPOLE; CROTA2
// when neither matrix is there; then the PV cards in the order of their places in the header,
// all of them or none, since a cut projection polynomial misplaces the sky. The named cards always
// fit (MOST_NAMED). Returns the number of keywords in order.
int carried_order(std::array<int, CARRY::KEYS>& order, int room) {
  int n = 0;
  const auto take = [&](int key) {
    if (carried(key)) order[static_cast<std::size_t>(n++)] = key;
  };
  take(carried(CARRY::RADESYS) ? CARRY::RADESYS : CARRY::RADECSYS);
  const auto any = [](int first) {
    return carried(first) || carried(first + 1) || carried(first + 2) || carried(first + 3);
  };
  const bool cd = any(CARRY::CD1_1), pc = any(CARRY::PC1_1);
  if (cd || pc)
    for (int key = cd ? CARRY::CD1_1 : CARRY::PC1_1, end = key + 4; key < end; ++key) take(key);
  for (int key : {CARRY::CUNIT1, CARRY::CUNIT2, CARRY::LONPOLE, CARRY::LATPOLE}) take(key);
  if (!cd && !pc) take(CARRY::CROTA2);

  const int named = n;
  for (int key = CARRY::PV; key < CARRY::KEYS; ++key) take(key);
  std::sort(order.begin() + named, order.begin() + n,
            [](int a, int b) { return card_of(a).place < card_of(b).place; });
  return n <= room ? n : named;
}

// The frame of equatorial axes that no card names, as FITS readers take it: without it the
// output's EQUINOX would make them FK4.
constexpr std::string_view ICRS_CARD = "RADESYS = 'ICRS    '";

// The carried cards into places first, first + 1, ... up to card 35 (END is card 36), each byte
// outside printable ASCII shown as "?"; the filler cards after them keep their texts. The frame
// of equatorial axes without one comes first and takes a place of its own.
void put_carried(Header& header, int first) {
  if (icrs_by_default()) fmtio::assign(cards::of(header, first++), ICRS_CARD);
  std::array<int, CARRY::KEYS> order;
  const int n = carried_order(order, cards::PER_RECORD - first);
  for (int i = 0; i < n; ++i) {
    const auto& text = card_of(order[static_cast<std::size_t>(i)]).text;
    fmtio::assign(cards::of(header, first + i),
                  fmtio::printable(std::string_view(text.data(), text.size())));
  }
}

// The output's own cards, 1 to 35: the template's and the carried coordinate cards in the filler
// places; END stands in card 36. Returns the number of cards the echo shows.
int own_cards(Header& header) {
  const int echoed = fill(header);  // up to "COMMENT 1"
  put_carried(header, echoed + 1);
  return echoed;
}
constexpr int OWN_CARDS = cards::PER_RECORD - 1;

// ---------------------------------------------------------------------------------------------
// The header records: the own cards, the kept cards of the input header, the checksum cards, END,
// and blanks to the end of the last record. They are written one record at a time, or only
// counted for the plan. With a checksum the last two records stay here, for the checksum cards
// they hold to be filled once the data are written.

constexpr std::string_view CHECKSUM_KEY = "CHECKSUM";
constexpr std::string_view DATASUM_KEY = "DATASUM";
constexpr std::size_t DATASUM_DIGITS = 8;  // the digits are left-justified in at least 8 columns

struct HeaderOut {
  int32_t unit = 0;
  bool writing = false;              // false: only counted
  Header record{};                   // the record being filled
  int64_t n = OUTPUT_HEADER_RECORD;  // its number
  int cards = 0;                     // the cards it holds
  // With a checksum:
  uint32_t sum_before = 0;       // of the records before the last two
  std::array<Header, 2> last{};  // the last two records written, the later second
  int64_t checksum_place = 0;    // the CHECKSUM card in the header, from 1
};
HeaderOut out;

void write_header_record(int64_t n, const Header& record) {
  if (fmtio::write_record(out.unit, n, record) != 0)
    OERROR("MWRITE: FITS file cannot be written to");
}

// Ends the record being filled: written (and kept with a checksum), then a blank one begins.
void end_record() {
  if (out.writing) {
    write_header_record(out.n, out.record);
    if (out.n >= OUTPUT_HEADER_RECORD + 2)
      out.sum_before = checksum::sum(out.last[0].data(), fmtio::RECORD_BYTES, out.sum_before);
    out.last[0] = out.last[1];
    out.last[1] = out.record;
  }
  ++out.n;
  out.cards = 0;
  std::memset(out.record.data(), ' ', out.record.size());
}

void put_next(std::string_view card) {
  if (out.cards == cards::PER_RECORD) end_record();
  fmtio::assign(cards::of(out.record, ++out.cards), card);
}

// A checksum card: the keyword, "= ", and the value between quotes from column 11, blanks after
// it, as the checksum convention writes it.
std::string checksum_card(std::string_view key, std::string_view value) {
  std::array<char, cards::COLUMNS> c;
  fmtio::assign(c, key);
  c[cards::EQUALS - 1] = '=';
  put_text(c, value);
  return std::string(c.data(), c.size());
}

// The DATASUM value: the decimal digits of the sum, left-justified in 8 columns.
std::string datasum_value(uint32_t sum) {
  std::string digits = std::to_string(sum);
  digits.resize(std::max(digits.size(), DATASUM_DIGITS), ' ');
  return digits;
}

// Writes (or counts) the header after the own cards of header; returns its records.
int64_t put_header(const Header& header, int32_t unit, bool writing) {
  out = HeaderOut{unit, writing, header};
  out.cards = OWN_CARDS;
  if (HDRVAL.KEEP_HEADER) {
    kept_cards(fmtio::UNIT_INPUT, header, OWN_CARDS, [](std::string_view c) {
      if (out.writing) {
        put_next(fmtio::printable(c));
      } else {
        put_next(c);  // only counted
      }
    });
  }
  if (HDRVAL.CHECKSUM) {
    put_next(checksum_card(CHECKSUM_KEY, std::string(checksum::CHARS, '0')));
    out.checksum_place = (out.n - OUTPUT_HEADER_RECORD) * cards::PER_RECORD + out.cards;
    put_next(checksum_card(DATASUM_KEY, datasum_value(0)));
  }
  put_next("END");
  end_record();
  return out.n - OUTPUT_HEADER_RECORD;
}

// The checksum cards once the data are written: DATASUM, then CHECKSUM computed over the whole
// output with its value all "0", as the convention asks; the records that hold them are written
// again.
void write_checksum() {
  const int64_t records = out.n - OUTPUT_HEADER_RECORD;
  const int64_t held = std::min<int64_t>(records, 2);
  const int64_t first_held = out.n - held;  // the record number of the first held record
  const auto card_at = [&](int64_t place) {
    const int64_t n = OUTPUT_HEADER_RECORD + (place - 1) / cards::PER_RECORD;
    Header& record = out.last[static_cast<std::size_t>(2 - held + (n - first_held))];
    return cards::of(record, static_cast<int>((place - 1) % cards::PER_RECORD) + 1);
  };
  fmtio::assign(card_at(out.checksum_place + 1),
                checksum_card(DATASUM_KEY, datasum_value(HDRVAL.DATASUM)));
  uint32_t sum = checksum::add(out.sum_before, HDRVAL.DATASUM);
  for (int64_t i = 2 - held; i < 2; ++i)
    sum = checksum::sum(out.last[static_cast<std::size_t>(i)].data(), fmtio::RECORD_BYTES, sum);
  const auto text = checksum::text(sum);
  fmtio::assign(card_at(out.checksum_place).subspan(cards::TEXT_FIRST - 1, text.size()),
                std::string_view(text.data(), text.size()));
  for (int64_t i = 2 - held; i < 2; ++i)
    write_header_record(first_held + (i - (2 - held)), out.last[static_cast<std::size_t>(i)]);
  if (fmtio::flush_unit(out.unit) != 0) OERROR("MWRITE: FITS file cannot be written to");
}

// ---------------------------------------------------------------------------------------------
// The echo of the header.

void echo(const Header& header, int count) {
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars("Header = ")});
  cards::echo(header, count);
  fmtio::blank_line(fmtio::UNIT_STDOUT);
}

}  // namespace

void plan_output_header() {
  Header header;
  static_cast<void>(own_cards(header));
  HDRVAL.OUTHDREC = put_header(header, fmtio::UNIT_OUTPUT, false);
}

void MWRITE(std::string_view name, int32_t unit) {
  if (HDRVAL.whole(SLOT::NAXIS1) <= 0 || HDRVAL.whole(SLOT::NAXIS2) <= 0) OERROR("MWRITE");

  if (fmtio::file_exists(name)) {
    OERROR(fmtio::join({"File ", fmtio::without_controls(fmtio::trimmed(name)), " exists...."}),
           hints::output_exists());
  }
  fmtio::flush_console();
  if (fmtio::open_new(unit, name) != 0)
    OERROR("MWRITE: FITS file cannot be created", hints::cannot_create(name));

  if (HDRVAL.OUTHDREC == 0) plan_output_header();
  set_output_scaling();
  default_equinox();
  Header header;
  const int echoed = own_cards(header);
  echo(header, echoed);

  const int64_t records = put_header(header, unit, true);
  assert(records == HDRVAL.OUTHDREC && "the data follow the header where the plan put them");
  static_cast<void>(records);
  if (fmtio::flush_unit(unit) != 0) OERROR("MWRITE: FITS file cannot be written to");
}

void name_output(int32_t unit) {
  if (HDRVAL.CHECKSUM) write_checksum();
  if (fmtio::name_file(unit) != 0)
    OERROR("MWRITE: FITS file cannot be created",
           hints::cannot_create(fmtio::unit_file_name(unit)));
  // A close that fails is a write of the data that failed, as it was before the name was taken.
  if (fmtio::close_file(unit) != 0) OERROR("MDATA: Cannot write to FITS file");
}
