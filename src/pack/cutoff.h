// The purge cutoff of an area and the age test of a message against it.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "platform/clock.h"

namespace zavik::pack {

// Midnight at the start of the cutoff day. The day may exceed the month's length
// (30.2.1994); the age test only compares numbers.
struct CutoffStamp {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t day = 1;
  uint8_t month = 1;
  uint16_t year = 1980;
};

// The date `purge_days` before the run clock's date, counting months of 30 days; periods
// of a year or more take whole years of 365 days first (365 gives the same date a year
// earlier). A period that reaches back before the year 0 gives 1.1.0.
CutoffStamp compute_cutoff(uint32_t purge_days, const platform::DateTime& run_clock);

// True when the message arrived after the cutoff and so survives.
bool arrived_after_cutoff(const msgbase::MessageHeader& header, const CutoffStamp& cutoff);

}  // namespace zavik::pack
