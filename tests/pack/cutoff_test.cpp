// The purge cutoff from a run date and a number of days, and the age test against it.
#include "pack/cutoff.h"

#include <gtest/gtest.h>

#include "fake_areas.h"

namespace zavik::pack {
namespace {

struct Date {
  unsigned day, month, year;
};

struct CutoffCase {
  Date today;
  uint32_t days;
  Date cutoff;
};

// Each expected cutoff follows from counting 30 days to a month. For 5.1.1994 less 10 days, day -5
// borrows a month and becomes 25, month 0 borrows a year and becomes 12, giving 25.12.1993. For
// 3.1.1994 less 364 days, 364 is 12 months and 4 days: day -1 becomes 29, and the month falls to
// -12, which takes two borrows to reach December 1992. A result before the year 0 is expected as
// 1.1.0.
TEST(Cutoff, MonthsOfThirtyDaysAndWholeYearsFirst) {
  const CutoffCase cases[] = {
      {{15, 6, 1994}, 10, {5, 6, 1994}},
      {{5, 3, 1994}, 10, {25, 2, 1994}},    // day borrow
      {{10, 3, 1994}, 10, {30, 2, 1994}},   // day 0 becomes 30 of the month before
      {{5, 1, 1994}, 10, {25, 12, 1993}},   // day borrow, then month borrow
      {{1, 1, 1994}, 1, {30, 12, 1993}},
      {{15, 6, 1994}, 0, {15, 6, 1994}},
      {{31, 3, 1994}, 0, {31, 3, 1994}},
      {{15, 6, 1994}, 29, {16, 5, 1994}},
      {{15, 6, 1994}, 30, {15, 5, 1994}},
      {{31, 3, 1994}, 30, {31, 2, 1994}},
      {{15, 1, 1994}, 60, {15, 11, 1993}},  // month borrow without a day borrow
      {{10, 2, 1994}, 45, {25, 12, 1993}},
      {{20, 2, 1994}, 90, {20, 11, 1993}},
      {{15, 6, 1994}, 180, {15, 12, 1993}},
      {{3, 1, 1994}, 364, {29, 12, 1992}},  // two month borrows
      // A year or more: whole years of 365 days, then the rest as above.
      {{15, 6, 1994}, 365, {15, 6, 1993}},
      {{29, 2, 1996}, 365, {29, 2, 1995}},
      {{15, 6, 1994}, 366, {14, 6, 1993}},
      {{15, 6, 1994}, 730, {15, 6, 1992}},
      {{3, 1, 1994}, 729, {29, 12, 1991}},  // one year, then 364 days
      {{5, 1, 1994}, 375, {25, 12, 1992}},  // one year, then a day and a month borrow
      // Years that reach back to the year 0 and before it.
      {{15, 6, 1994}, 1994u * 365, {15, 6, 0}},
      {{15, 6, 1994}, 1994u * 365 + 180, {1, 1, 0}},
      {{15, 6, 1994}, 1995u * 365, {1, 1, 0}},
      {{31, 12, 65535}, 4294967295u, {1, 1, 0}},
      {{1, 1, 1980}, 4294967295u, {1, 1, 0}},
  };
  for (const CutoffCase& c : cases) {
    platform::DateTime today;
    // A time of day other than midnight, so that the zero hour and minute expected below show that
    // the cutoff does not take over the time of the run.
    today.hours = 17;
    today.minutes = 45;
    today.day = uint8_t(c.today.day);
    today.month = uint8_t(c.today.month);
    today.year = uint16_t(c.today.year);
    const CutoffStamp cutoff = compute_cutoff(c.days, today);
    SCOPED_TRACE(std::to_string(c.today.day) + "." + std::to_string(c.today.month) + "." +
                 std::to_string(c.today.year) + " less " + std::to_string(c.days) + " days");
    EXPECT_EQ(cutoff.day, c.cutoff.day);
    EXPECT_EQ(cutoff.month, c.cutoff.month);
    EXPECT_EQ(cutoff.year, c.cutoff.year);
    EXPECT_EQ(cutoff.hour, 0);
    EXPECT_EQ(cutoff.minute, 0);
  }
}

// Builds a header from raw date and time words, low byte first, without checking them, so
// impossible stamps can be tested. Month 13, day 1 of 1993 packs to 0x1BA1: byte 168 becomes 0xA1
// and byte 169 becomes 0x1B.
msgbase::MessageHeader stamped(uint16_t date, uint16_t time) {
  msgbase::MessageHeader header;
  header.bytes[168] = uint8_t(date);
  header.bytes[169] = uint8_t(date >> 8);
  header.bytes[170] = uint8_t(time);
  header.bytes[171] = uint8_t(time >> 8);
  return header;
}

// The comparison is strict and goes no finer than minutes: 00:00:58 on the cutoff day still counts
// as 00:00 and is dropped, while 00:01 survives. Year, month and day decide in that order, also
// for impossible values, so month 13 of 1993 is older than June 1994 and day 0 of June is older
// than 5 June even at 23:00.
TEST(AgeTest, SurvivesOnlyAfterTheFirstMinuteOfTheCutoffDay) {
  CutoffStamp cutoff;
  cutoff.day = 5;
  cutoff.month = 6;
  cutoff.year = 1994;
  using testing::header_arrived;
  struct Case {
    const char* what;
    msgbase::MessageHeader header;
    bool survives;
  };
  const Case cases[] = {
      {"6.6.1994 00:00", header_arrived(6, 6, 1994), true},
      {"5.6.1994 00:01", header_arrived(5, 6, 1994, 0, 1), true},
      {"5.6.1994 00:00:40", header_arrived(5, 6, 1994, 0, 0, 40), false},
      {"5.6.1994 00:00:58", header_arrived(5, 6, 1994, 0, 0, 58), false},
      {"4.6.1994 23:59", header_arrived(4, 6, 1994, 23, 59), false},
      {"1.1.1995 00:00", header_arrived(1, 1, 1995), true},
      {"31.12.1993 23:59", header_arrived(31, 12, 1993, 23, 59), false},
      {"1.7.1994: the month decides", header_arrived(1, 7, 1994), true},
      {"month 13 of 1993: the year decides", stamped(uint16_t(13 << 5 | 1 | (1993 - 1980) << 9), 0), false},
      {"month 13 of 1994, day 0", stamped(uint16_t(13 << 5 | (1994 - 1980) << 9), 0), true},
      {"day 0 of June", stamped(uint16_t(6 << 5 | (1994 - 1980) << 9), 23 << 11), false},
      {"all zero bits", stamped(0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(arrived_after_cutoff(c.header, cutoff), c.survives) << c.what;
}

// The day count is far more than 1994 years, so the cutoff ends at 1.1.0. A zero stamp reads as
// month 0, day 0 of 1980; its year alone puts it after that cutoff, and the invalid month and day
// do not matter.
TEST(AgeTest, ACutoffBeforeTheStampsKeepsEvenAZeroStamp) {
  platform::DateTime today;
  today.day = 15;
  today.month = 6;
  today.year = 1994;
  const CutoffStamp cutoff = compute_cutoff(4294967295u, today);
  EXPECT_TRUE(arrived_after_cutoff(stamped(0, 0), cutoff));
  EXPECT_TRUE(arrived_after_cutoff(testing::header_arrived(1, 1, 1980), cutoff));
}

// Zero days make the run date itself the cutoff, at 00:00. A message from 00:00:30 today is
// dropped with yesterday's, because its seconds are not compared.
TEST(AgeTest, PurgeDaysZeroKeepsOnlyTodayFromOneMinutePastMidnight) {
  platform::DateTime today;
  today.day = 15;
  today.month = 6;
  today.year = 1994;
  const CutoffStamp cutoff = compute_cutoff(0, today);
  EXPECT_FALSE(arrived_after_cutoff(testing::header_arrived(14, 6, 1994, 23, 59), cutoff));
  EXPECT_FALSE(arrived_after_cutoff(testing::header_arrived(15, 6, 1994, 0, 0, 30), cutoff));
  EXPECT_TRUE(arrived_after_cutoff(testing::header_arrived(15, 6, 1994, 0, 1), cutoff));
}

}  // namespace
}  // namespace zavik::pack
