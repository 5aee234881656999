/*
 * Defines the shared header store and the helpers that interpret its slots.
 */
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

void default_equinox() {
  if (HDRVAL.real(SLOT::EQUINOX) == 0.0 && celestial()) HDRVAL.set_real(SLOT::EQUINOX, 1950.0);
}
