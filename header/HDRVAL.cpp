#include "header/HDRVAL.h"

#include <cmath>

HeaderValues HDRVAL{};

int64_t nearest_integer(double v) {
  // Only a NaN differs from itself.
  if (!(v == v)) return 0;
  // As a double this limit is 2^63, one beyond INT64_MAX, so equality must saturate too.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(std::round(v));  // std::round takes halves away from zero
}

bool celestial() {
  for (int slot : {SLOT::CTYPE1, SLOT::CTYPE2}) {
    const std::string_view head = HDRVAL.string(slot).substr(0, 4);
    if (head == "RA--" || head == "HA--" || head == "DEC-") return true;
  }
  return false;
}

namespace {

// The card of the frame: RADESYS, or RADECSYS when there is no RADESYS card; nullptr for none.
const CarriedCard* frame_card() {
  for (int key : {CARRY::RADESYS, CARRY::RADECSYS}) {
    const CarriedCard& card = HDRVAL.CARRIED[static_cast<std::size_t>(key)];
    if (card.place != 0) return &card;
  }
  return nullptr;
}

// A text value begins in column 12, after the quote in column 11 (a card without that quote gives
// the columns from 12 on as they stand).
bool names_fk5(const CarriedCard& card) {
  return std::string_view(card.text.data(), card.text.size()).substr(cards::TEXT_FIRST - 1, 3) ==
         "FK5";
}

bool equatorial() {
  const std::string_view one = HDRVAL.string(SLOT::CTYPE1).substr(0, 4);
  const std::string_view two = HDRVAL.string(SLOT::CTYPE2).substr(0, 4);
  return (one == "RA--" && two == "DEC-") || (one == "DEC-" && two == "RA--");
}

}  // namespace

void default_equinox() {
  if (HDRVAL.real(SLOT::EQUINOX) != 0.0 || !celestial()) return;
  const CarriedCard* frame = frame_card();
  const bool fk5 = frame != nullptr && names_fk5(*frame) && !HDRVAL.EQUINOX_CARD;
  HDRVAL.set_real(SLOT::EQUINOX, fk5 ? 2000.0 : 1950.0);
}

bool icrs_by_default() { return equatorial() && !HDRVAL.EQUINOX_CARD && frame_card() == nullptr; }
