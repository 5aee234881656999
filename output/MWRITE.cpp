#include "output/MWRITE.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "data/IEEE.h"
#include "driver/OERROR.h"
#include "fmtio/format.h"
#include "fmtio/records.h"
#include "fmtio/text.h"
#include "fmtio/units.h"
#include "header/HDRVAL.h"

namespace {

constexpr int CARD_CHARS = 80;
constexpr int CARDS = 36;
constexpr int EQUINOX_CARD = 23;
constexpr int LAST_COMMENT_CARD = 35;
constexpr int16_t BLANK_CODE = -32768;

using Header = fmtio::Record;

// Card k (1-based) of the header record.
std::span<char> card(Header& header, int k) {
  return std::span<char>(reinterpret_cast<char*>(header.data()) + (k - 1) * CARD_CHARS, CARD_CHARS);
}

// The template: keyword, the fixed part of its value field (columns 11-30) and the comment that
// starts in column 36. Keyword cards have "=" in column 9 and "/" in column 32; a text value has
// its quotes in place, to be filled in between.
struct Template {
  const char* keyword;
  const char* value;
  const char* comment;
};
constexpr std::array<Template, EQUINOX_CARD> KEYWORD_CARDS = {{
    {"SIMPLE", "                   T", "Converted for ZOR"},
    {"BITPIX", "", "Header is not that"},
    {"NAXIS", "                   2", "of the original"},
    {"NAXIS1", "", "data file"},
    {"NAXIS2", "", ""},
    {"CTYPE1", "'        '", ""},
    {"CRVAL1", "", ""},
    {"CDELT1", "", ""},
    {"CRPIX1", "", ""},
    {"CTYPE2", "'        '", ""},
    {"CRVAL2", "", ""},
    {"CDELT2", "", ""},
    {"CRPIX2", "", ""},
    {"OBJECT", "'                '", ""},
    {"ORIGIN", "'        '", ""},
    {"DATE", "'        '", ""},
    {"BLANK", "", ""},
    {"BSCALE", "", ""},
    {"BZERO", "", ""},
    {"BUNIT", "'        '", ""},
    {"DATAMIN", "", ""},
    {"DATAMAX", "", ""},
    {"EQUINOX", "", ""},
}};
constexpr std::array<char, LAST_COMMENT_CARD - EQUINOX_CARD> COMMENT_LETTERS = {
    '1', '2', '3', '4', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'};

void set_template(Header& header) {
  std::memset(header.data(), ' ', header.size());
  for (int k = 1; k <= EQUINOX_CARD; ++k) {
    const Template& t = KEYWORD_CARDS[k - 1];
    const std::span<char> c = card(header, k);
    fmtio::assign(fmtio::columns(c, 1, 8), t.keyword);
    c[8] = '=';
    fmtio::assign(fmtio::columns(c, 11, 30), t.value);
    c[31] = '/';
    fmtio::assign(fmtio::columns(c, 36, 80), t.comment);
  }
  for (int k = EQUINOX_CARD + 1; k <= LAST_COMMENT_CARD; ++k) {
    const std::span<char> c = card(header, k);
    fmtio::assign(fmtio::columns(c, 1, 7), "COMMENT");
    c[8] = COMMENT_LETTERS[k - EQUINOX_CARD - 1];
  }
  fmtio::assign(fmtio::columns(card(header, CARDS), 1, 3), "END");
}

// Integers fill columns 11-30 with (I20), right-justified to column 30 like every FITS writer,
// so that no value of an axis or of BLANK becomes asterisks.
void put_integer(Header& header, int k, int64_t value, int& ios) {
  const auto v = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  fmtio::write_fmt(fmtio::columns(card(header, k), 11, 30), "(I20)", {fmtio::i32(v)}, &ios);
}

// Reals fill columns 15-30 with (1P, E16.9). A three-digit exponent leaves no room for the letter
// there (" 1.000000000+100"), and a card without it is unreadable to other FITS tools, so such a
// value gets one mantissa digit fewer and keeps its "E": " 1.00000000E+100".
void put_real(Header& header, int k, fmtio::Item value, int& ios) {
  const std::span<char> field = fmtio::columns(card(header, k), 15, 30);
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
void put_real(Header& header, int k, double value, int& ios) {
  put_real(header, k, fmtio::r64(value), ios);
}
void put_single(Header& header, int k, float value, int& ios) {
  put_real(header, k, fmtio::r32(value), ios);
}
// A 32-bit value that other numbers were computed with: all ten digits taken from its exact binary
// value (the 64-bit real it converts to unchanged), which name that single and no other and state
// it within half a unit of the 10th digit. Seven digits can be hundreds of codes away in BZERO.
void put_exact_single(Header& header, int k, float value, int& ios) {
  put_real(header, k, fmtio::r64(static_cast<double>(value)), ios);
}

// A text value after the template's opening quote and the closing quote right after it. A FITS
// header holds printable ASCII only, so every other byte of the stored value shows as "?" in the
// card (and so in the echo of the header).
void put_text(Header& header, int k, std::string_view value) {
  const std::span<char> c = card(header, k);
  fmtio::assign(fmtio::columns(c, 12, 11 + value.size()), fmtio::printable(value));
  c[11 + value.size()] = '\'';
}

// Rounded to 32 bits, saturating at the largest finite single rather than becoming infinite.
float to_single(long double v) {
  return static_cast<float>(std::clamp<long double>(v, -LARGEST_SINGLE, LARGEST_SINGLE));
}

// OUTSCALE and OUTZERO map DATAMIN to -32767 and DATAMAX to +32767, leaving -32768 for BLANK.
// OUTZERO is taken from the quotient before it is rounded to 32 bits.
void set_output_scaling() {
  const long double range = static_cast<long double>(HDRVAL.DATAMAX) - HDRVAL.DATAMIN;
  const long double q = range / 65534;
  HDRVAL.OUTSCALE = to_single(q);
  HDRVAL.OUTZERO = to_single(HDRVAL.DATAMIN + 32767 * q);
}

// The BLANK of 16-bit data that are copied unchanged: the input's own, when it is a 16-bit code;
// otherwise -32768, the code that the data scan treated as undefined.
int64_t copied_blank() {
  const double blank = HDRVAL.real(SLOT::BLANK);
  const bool code = blank >= -32768.0 && blank <= 32767.0 && blank == std::trunc(blank);
  return code ? static_cast<int64_t>(blank) : BLANK_CODE;
}

// Removes the EQUINOX card: the comment cards move up one place, and the last one, left as a copy
// of "COMMENT I", becomes "COMMENT C".
void remove_equinox(Header& header) {
  for (int k = EQUINOX_CARD; k < LAST_COMMENT_CARD; ++k) {
    fmtio::assign(card(header, k), std::string_view(card(header, k + 1).data(), CARD_CHARS));
  }
  card(header, LAST_COMMENT_CARD)[8] = 'C';
}

void echo(Header& header, int cards) {
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::text(" ")});
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::text("Header = ")});
  for (int k = 1; k <= cards; ++k) {
    fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::text(fmtio::columns(card(header, k), 1, 79))});
  }
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::text(" ")});
}

}  // namespace

void MWRITE(std::string_view name, int32_t unit) {
  const int64_t naxis1 = nearest_integer(HDRVAL.real(SLOT::NAXIS1));
  const int64_t naxis2 = nearest_integer(HDRVAL.real(SLOT::NAXIS2));
  if (naxis1 <= 0 || naxis2 <= 0) OERROR("MWRITE");

  Header header;
  set_template(header);

  if (fmtio::file_exists(name)) {
    OERROR(fmtio::join({"File ", fmtio::without_controls(fmtio::trimmed(name)), " exists...."}));
  }
  if (fmtio::open_new(unit, name) != 0) OERROR("MWRITE: FITS file cannot be created");

  set_output_scaling();

  // Every field write keeps its status and never examines it.
  int ios = 0;
  put_integer(header, 2, 16, ios);
  put_integer(header, 4, naxis1, ios);
  put_integer(header, 5, naxis2, ios);

  put_text(header, 6, HDRVAL.text(SLOT::CTYPE1));
  put_text(header, 10, HDRVAL.text(SLOT::CTYPE2));
  put_text(header, 14, HDRVAL.object());
  put_text(header, 15, HDRVAL.text(SLOT::ORIGIN));
  put_text(header, 16, HDRVAL.date());
  put_text(header, 20, HDRVAL.text(SLOT::BUNIT));

  put_real(header, 7, HDRVAL.real(SLOT::CRVAL1), ios);
  put_real(header, 8, HDRVAL.real(SLOT::CDELT1), ios);
  put_real(header, 9, HDRVAL.real(SLOT::CRPIX1), ios);
  put_real(header, 11, HDRVAL.real(SLOT::CRVAL2), ios);
  put_real(header, 12, HDRVAL.real(SLOT::CDELT2), ios);
  put_real(header, 13, HDRVAL.real(SLOT::CRPIX2), ios);

  // 16-bit data are copied unchanged, so their header carries the input's own scaling and BLANK.
  const bool copied = nearest_integer(HDRVAL.real(SLOT::BITPIX)) == 16;
  put_integer(header, 17, copied ? copied_blank() : BLANK_CODE, ios);
  if (copied) {
    put_single(header, 18, HDRVAL.BSCALE, ios);
    put_single(header, 19, HDRVAL.BZERO, ios);
  } else {  // the scaling the codes were computed with
    put_exact_single(header, 18, HDRVAL.OUTSCALE, ios);
    put_exact_single(header, 19, HDRVAL.OUTZERO, ios);
  }
  put_single(header, 21, HDRVAL.DATAMIN, ios);
  put_single(header, 22, HDRVAL.DATAMAX, ios);

  int echoed = EQUINOX_CARD + 1;
  if (celestial()) {
    default_equinox();
    put_real(header, EQUINOX_CARD, HDRVAL.real(SLOT::EQUINOX), ios);
  } else {
    remove_equinox(header);
    echoed = EQUINOX_CARD;
  }
  echo(header, echoed);

  if (fmtio::write_record(unit, 1, header) != 0 || fmtio::flush_unit(unit) != 0) {
    OERROR("MWRITE: FITS file cannot be written to");
  }
}
