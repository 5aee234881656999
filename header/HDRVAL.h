// HDRVAL: the one store through which the four stages talk to each other. The run takes the date
// of the conversion into it first (header/RUNDATE.h); MREAD fills it from the input header (the
// keyword values and the carried coordinate cards) and the data scan, MHEADER and MWRITE read it
// (both may set the EQUINOX default), MWRITE adds the output scaling, MDATA reads it. All bytes are
// zero at program start.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "header/CARD.h"

// Keyword slot numbers of HVAL. A slot holds one 64-bit real or a string of 8 characters, fixed
// per slot. OBJECT is 16 characters in two adjacent slots; its second half is OBJECT + 1. DATE is
// up to 10 characters: 8 in its slot, the 9th and 10th in the first two bytes of DATE + 1.
namespace SLOT {
constexpr int NAXIS1 = 1;
constexpr int NAXIS2 = 2;
constexpr int CTYPE1 = 20;
constexpr int CTYPE2 = 21;
constexpr int CRVAL1 = 3;
constexpr int CRVAL2 = 4;
constexpr int CDELT1 = 5;
constexpr int CDELT2 = 6;
constexpr int CRPIX1 = 7;
constexpr int CRPIX2 = 8;
constexpr int BLANK = 9;
constexpr int BUNIT = 22;
constexpr int OBJECT = 23;
constexpr int ORIGIN = 25;
constexpr int DATE = 26;
constexpr int EQUINOX = 10;
constexpr int BITPIX = 11;
}  // namespace SLOT

constexpr std::size_t DATE_CHARS = 10;  // the characters of an ISO date, 'YYYY-MM-DD'

// The output file: its header starts with record 1 and takes HDRVAL.OUTHDREC records (one until
// MWRITE's plan says more), which MWRITE writes; MDATA writes the data from the record after them
// on (first_output_data below).
constexpr int64_t OUTPUT_HEADER_RECORD = 1;

// The keywords whose cards complete the world coordinates of axes 1 and 2 beyond the template's
// CTYPE, CRVAL, CDELT, CRPIX and EQUINOX: the output carries such cards of the input whole. NAMES
// holds the named ones in the order they are written out, and a keyword's number is its place
// there; from PV on stand PVi_m, i 1 or 2 and m 0 to 99, at PV + 100 (i - 1) + m.
namespace CARRY {
constexpr auto NAMES = std::to_array<std::string_view>({
    "RADESYS", "RADECSYS", "CD1_1",  "CD1_2",  "CD2_1",   "CD2_2",   "PC1_1", "PC1_2",
    "PC2_1",   "PC2_2",    "CUNIT1", "CUNIT2", "LONPOLE", "LATPOLE", "CROTA2"});

// The number of a named keyword. For a name that NAMES lacks the throw makes the constant below
// that asks for it fail to compile.
consteval int named(std::string_view name) {
  const auto at = std::find(NAMES.begin(), NAMES.end(), name);
  if (at == NAMES.end()) throw "not a named carried keyword";
  return static_cast<int>(at - NAMES.begin());
}
constexpr int RADESYS = named("RADESYS");
constexpr int RADECSYS = named("RADECSYS");
constexpr int CD1_1 = named("CD1_1");
constexpr int PC1_1 = named("PC1_1");
constexpr int CUNIT1 = named("CUNIT1");
constexpr int CUNIT2 = named("CUNIT2");
constexpr int LONPOLE = named("LONPOLE");
constexpr int LATPOLE = named("LATPOLE");
constexpr int CROTA2 = named("CROTA2");

constexpr int PV = static_cast<int>(NAMES.size());
constexpr int PV_PER_AXIS = 100;
constexpr int KEYS = PV + 2 * PV_PER_AXIS;
}  // namespace CARRY

// The last card of a carried keyword in the input header.
struct CarriedCard {
  int64_t place;                          // in the header from 1 (card 1 of record 1); 0: none
  std::array<char, cards::COLUMNS> text;  // all 80 columns as they stand
};

// The cards an extension inherits from the primary header stand before its own: such a card's
// place is its place in the primary header less INHERITED_PLACES, below every place of the
// extension and never 0.
constexpr int64_t INHERITED_PLACES = int64_t{1} << 62;

// A text value whole, as the card holds it between its quotes (a doubled quote kept as the two),
// trailing blanks dropped, at most the 68 characters of columns 12-79. The slots keep their 8 or
// 16 characters; an output card of a text that does not fit them carries it whole.
struct WholeText {
  static constexpr std::size_t MOST = cards::COLUMNS - cards::TEXT_FIRST;  // columns 12-79
  std::array<char, MOST> chars;
  std::size_t size;  // 0 also for a card without the opening quote: its slot holds the value
  std::string_view view() const { return {chars.data(), size}; }
};

// Stored whole numbers (NAXIS1, NAXIS2, BITPIX) back as integers: nearest, halves away from zero,
// saturating at the ends of the 64-bit range (a NaN gives 0).
int64_t nearest_integer(double v);

// The nearest 32-bit value: a whole number as the 32-bit integer item of the formats.
inline int32_t saturated_32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct HeaderValues {
  static constexpr int SLOTS = 40;
  std::array<unsigned char, 8 * SLOTS> HVAL;  // slot n is bytes 8(n-1) .. 8n-1

  float BZERO;       // BZERO of the input (0 without a BZERO card)
  float BSCALE;      // BSCALE of the input (0 without a BSCALE card, 1 with --fits-defaults)
  int64_t LASTREC;   // record number of the last data record of the input
  int32_t NLAST;     // pixel values in record LASTREC
  float DATAMIN;     // smallest defined data value of the scan
  float DATAMAX;     // largest defined data value of the scan
  bool LIMITED;      // DATAMIN and DATAMAX are a range the command line asked for: values
                     // beyond it get the end codes
  float OUTSCALE;    // scale of the 16-bit output codes
  float OUTZERO;     // zero of the 16-bit output codes
  int32_t RECSTEP;   // input records per group of whole output records (the pixel type's STEP)
  int64_t NHDREC;    // number of the header record that holds the END card
  bool INHERITS;     // a selected extension whose first INHERIT card holds T: the primary
                     // header's cards stand before its own
  int32_t NPERREC;   // pixel values per input record (the pixel type's PER_RECORD)
  std::array<char, DATE_CHARS> RUNDATE;  // the date of the conversion, 'YYYY-MM-DD'
  std::array<CarriedCard, CARRY::KEYS> CARRIED;  // by the keyword numbers of CARRY
  bool EQUINOX_CARD;  // the header holds an EQUINOX card (its own or inherited), whatever its value
  std::array<WholeText, SLOTS> WHOLE;  // the whole text values of the slots, through whole_text()

  // What the command line asks of the output, set before the input is read.
  bool KEEP_HEADER;  // every other card of the input header follows the template's cards
  bool CHECKSUM;     // DATASUM and CHECKSUM cards end the header; the data are summed as they pass
  int64_t OUTHDREC;  // records of the output header, 0 before MWRITE's plan: one
  uint32_t DATASUM;  // the ones' complement sum of the output's data records (with CHECKSUM)

  double real(int slot) const {
    double v;
    std::memcpy(&v, &HVAL[offset(slot)], sizeof v);
    return v;
  }
  void set_real(int slot, double v) { std::memcpy(&HVAL[offset(slot)], &v, sizeof v); }
  // The whole number a slot holds (NAXIS1, NAXIS2, BITPIX), through nearest_integer.
  int64_t whole(int slot) const { return nearest_integer(real(slot)); }

  // The 8-character string of a slot, blank-padded; OBJECT's 16 characters through object().
  std::string_view string(int slot) const {
    return {reinterpret_cast<const char*>(&HVAL[offset(slot)]), 8};
  }
  void set_string(int slot, std::string_view eight) {
    std::memset(&HVAL[offset(slot)], ' ', 8);
    std::memcpy(&HVAL[offset(slot)], eight.data(), eight.size() < 8 ? eight.size() : 8);
  }
  // The whole value of the text of a slot (of OBJECT: its first slot).
  WholeText& whole_text(int slot) { return WHOLE[static_cast<std::size_t>(slot - 1)]; }
  const WholeText& whole_text(int slot) const {
    return WHOLE[static_cast<std::size_t>(slot - 1)];
  }
  std::string_view object() const {
    return {reinterpret_cast<const char*>(&HVAL[offset(SLOT::OBJECT)]), 16};
  }

  // DATE: a value of up to 8 characters padded to 8, a longer one (up to 10) kept whole.
  void set_date(std::string_view value) {
    set_string(SLOT::DATE, value.substr(0, 8));
    set_string(SLOT::DATE + 1,
               value.substr(std::min<std::size_t>(value.size(), 8), DATE_CHARS - 8));
  }
  // The 8 characters of DATE and the 9th and 10th up to the last that is not blank.
  std::string_view date() const {
    const std::string_view both(reinterpret_cast<const char*>(&HVAL[offset(SLOT::DATE)]),
                                DATE_CHARS);
    const std::size_t last = both.find_last_not_of(' ', DATE_CHARS - 1);
    return both.substr(0, last == std::string_view::npos || last < 8 ? 8 : last + 1);
  }

 private:
  static std::size_t offset(int slot) { return 8 * static_cast<std::size_t>(slot - 1); }
};

extern HeaderValues HDRVAL;

// The first record of the output's data: the one after its header.
inline int64_t first_output_data() {
  return OUTPUT_HEADER_RECORD + std::max<int64_t>(HDRVAL.OUTHDREC, 1);
}

// The celestial case: CTYPE1 or CTYPE2 begins with "RA--", "HA--" or "DEC-", byte for byte.
bool celestial();

// The EQUINOX default of celestial axes: an EQUINOX of 0 becomes 1950, or 2000 when the frame's
// card (RADESYS, else RADECSYS) names FK5 and the header holds no EQUINOX card, as FITS readers
// take such a header. Each stage that shows or writes the equinox applies it, so it holds
// whichever stage runs first.
void default_equinox();

// Equatorial axes (CTYPE1 and CTYPE2 begin with "RA--" and "DEC-", in either order) without an
// EQUINOX, RADESYS or RADECSYS card, whatever their values: FITS readers take them as ICRS, and
// the output's EQUINOX (1950) would make them FK4 unless a RADESYS card says ICRS.
bool icrs_by_default();
