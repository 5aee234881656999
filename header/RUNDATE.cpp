/*
 * Turns either the SOURCE_DATE_EPOCH text or the system clock into a whole UTC day; both paths end
 * in set_run_date, which writes its digits into the shared HDRVAL.RUNDATE.
 */
#include "header/RUNDATE.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "driver/OERROR.h"
#include "fmtio/text.h"
#include "header/HDRVAL.h"

namespace {

constexpr int64_t LAST_SECOND = 253402300799;  // 9999-12-31 23:59:59 UTC

// The seconds a SOURCE_DATE_EPOCH value states, or -1 when it is malformed.
int64_t epoch_seconds(std::string_view text) {
  int64_t seconds = 0;
  // The upper limit keeps the year within the four columns that set_run_date gives it.
  if (fmtio::parse_digits(text, seconds) != fmtio::Digits::VALUE || seconds > LAST_SECOND)
    return -1;
  return seconds;
}

// value in the field as decimal digits, zero-padded on the left.
void put_digits(std::span<char> field, unsigned value) {
  // Fills from the last column leftwards, so 7 in two columns becomes "07"; leading digits that do
  // not fit are dropped.
  for (auto at = field.rbegin(); at != field.rend(); ++at, value /= 10)
    *at = static_cast<char>('0' + value % 10);
}

void set_run_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  const std::span<char> text(HDRVAL.RUNDATE);
  put_digits(text.subspan(0, 4), static_cast<unsigned>(static_cast<int>(date.year())));
  text[4] = '-';
  put_digits(text.subspan(5, 2), static_cast<unsigned>(date.month()));
  text[7] = '-';
  put_digits(text.subspan(8, 2), static_cast<unsigned>(date.day()));
}

}  // namespace

void take_run_date() {
  using namespace std::chrono;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    set_run_date(floor<days>(system_clock::now()));
    return;
  }
  const int64_t seconds = epoch_seconds(epoch);
  if (seconds < 0) OERROR("Bad SOURCE_DATE_EPOCH");
  // Flooring drops the time of day: 86399 still gives 1970-01-01, 86400 gives 1970-01-02.
  set_run_date(floor<days>(sys_seconds(std::chrono::seconds(seconds))));
}
