#include "header/MHEADER.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/text.h"
#include "header/HDRVAL.h"

namespace {

using fmtio::UNIT_STDOUT;

constexpr const char* RULE = "(1X, 72('-'))";
constexpr const char* GAP = "(' ')";
constexpr const char* HEADS =
    "(1X, 'Axis', 2X, 'Num pixels', 3X, 'Units', 6X, 'Ref. value', 10X, 'Delta', 5X, "
    "'Ref. pixel')";
constexpr const char* AXIS_ROW = "(1X, A4, 7X, I5, 3X, A8, 2X, 1P, 3G15.6)";
constexpr const char* EQUINOX_LINE = "(1X, 'Equinox: ', 1P, G15.6)";
constexpr const char* DATA_LINES =
    "(' Undefined value: ', 1P, G15.6, 10X, 'Units of data values: ', A8, /, "
    "' Bits per pixel: ', I5)";

// A stored whole number as the 32-bit integer item of an I5 field; a value beyond 32 bits shows
// as asterisks all the same.
int32_t whole(int slot) { return saturated_32(HDRVAL.whole(slot)); }

// A text of the store as the summary shows it.
std::string shown(int slot) { return fmtio::printable(HDRVAL.string(slot)); }

// The axis rows, the equinox line and the data lines keep their status and never examine it.
void axis_row(const char* label, int naxis, int ctype, int crval, int cdelt, int crpix, int& ios) {
  const int32_t pixels = whole(naxis);
  const double value = HDRVAL.real(crval), delta = HDRVAL.real(cdelt), pixel = HDRVAL.real(crpix);
  fmtio::write_fmt(UNIT_STDOUT, AXIS_ROW,
                   {fmtio::chars(label), fmtio::i32(pixels), fmtio::chars(shown(ctype)),
                    fmtio::r64(value), fmtio::r64(delta), fmtio::r64(pixel)},
                   &ios);
}

}  // namespace

void MHEADER() {
  int ios = 0;
  fmtio::write_fmt(UNIT_STDOUT, RULE, {});
  const std::string names =
      fmtio::join({"Object: ", fmtio::printable(HDRVAL.object()), "        Date: ",
                   fmtio::printable(HDRVAL.date()), "        Origin: ", shown(SLOT::ORIGIN)});
  fmtio::write_list(UNIT_STDOUT, {fmtio::chars(names)});
  fmtio::write_fmt(UNIT_STDOUT, GAP, {});
  fmtio::write_fmt(UNIT_STDOUT, HEADS, {});
  axis_row(" X: ", SLOT::NAXIS1, SLOT::CTYPE1, SLOT::CRVAL1, SLOT::CDELT1, SLOT::CRPIX1, ios);
  axis_row(" Y: ", SLOT::NAXIS2, SLOT::CTYPE2, SLOT::CRVAL2, SLOT::CDELT2, SLOT::CRPIX2, ios);
  fmtio::write_fmt(UNIT_STDOUT, GAP, {});
  if (celestial()) {
    default_equinox();
    const double equinox = HDRVAL.real(SLOT::EQUINOX);
    fmtio::write_fmt(UNIT_STDOUT, EQUINOX_LINE, {fmtio::r64(equinox)}, &ios);
    fmtio::write_fmt(UNIT_STDOUT, GAP, {});
  }
  const double blank = HDRVAL.real(SLOT::BLANK);
  const int32_t bitpix = whole(SLOT::BITPIX);
  fmtio::write_fmt(UNIT_STDOUT, DATA_LINES,
                   {fmtio::r64(blank), fmtio::chars(shown(SLOT::BUNIT)), fmtio::i32(bitpix)},
                   &ios);
  fmtio::write_fmt(UNIT_STDOUT, RULE, {});
}
