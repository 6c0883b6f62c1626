// The purge cutoff of an area (months of 30 days, years of 12 months) and the age test
// that compares a message's arrival stamp with it.
#include "pack/cutoff.h"

namespace zavik::pack {

namespace {

constexpr int64_t kDaysPerYear = 365;

// Decoded DOS packed date and time words, in the order the age test compares them.
struct ArrivalFields {
  unsigned year, month, day, hour, minute;
};

ArrivalFields decode_arrival(unsigned date, unsigned time) {
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F};
}

}  // namespace

CutoffStamp compute_cutoff(uint32_t purge_days, const platform::DateTime& run_clock) {
  // A period of a year or more takes whole years of 365 days first; the rest counts
  // months of 30 days and single days below the run date.
  const int64_t years = purge_days / kDaysPerYear;
  const int64_t rest = purge_days % kDaysPerYear;

  int64_t day = int64_t(run_clock.day) - rest % 30;
  int64_t month = int64_t(run_clock.month) - rest / 30;
  int64_t year = int64_t(run_clock.year) - years;
  if (day <= 0) {
    day += 30;
    month -= 1;
  }
  while (month <= 0) {
    month += 12;
    year -= 1;
  }

  CutoffStamp cutoff;
  if (year < 0) {
    // A period that reaches back before the year 0 (up to 4294967295 days) becomes the
    // earliest date there is, 1.1.0: it lies before every arrival stamp, so the area
    // keeps every message, which is what such a period means.
    cutoff.year = 0;
    return cutoff;
  }
  cutoff.day = uint8_t(day);
  cutoff.month = uint8_t(month);
  cutoff.year = uint16_t(year);
  return cutoff;
}

bool arrived_after_cutoff(const msgbase::MessageHeader& header, const CutoffStamp& cutoff) {
  const ArrivalFields arrived = decode_arrival(header.arrival_date(), header.arrival_time());
  const unsigned limit[] = {cutoff.year, cutoff.month, cutoff.day, cutoff.hour, cutoff.minute};
  const unsigned value[] = {arrived.year, arrived.month, arrived.day, arrived.hour, arrived.minute};
  for (int field = 0; field < 5; ++field) {
    if (value[field] != limit[field]) return value[field] > limit[field];
  }
  return false;  // arrived at the very minute the cutoff begins
}

}  // namespace zavik::pack
