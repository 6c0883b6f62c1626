// The calendar arithmetic that turns JAM dates (Unix seconds) into DOS stamps and text
// dates, against the C library's gmtime_r over the whole 32-bit range: the first and
// the last second of every day (so every month end and every leap day, 2000 and the
// non-leap 2100 among them), seconds spread over the range in steps, and its two ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "msgbase/jam/jam_header.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

std::vector<uint32_t> sample_seconds() {
  std::vector<uint32_t> seconds;
  constexpr uint64_t kDay = 86400;
  for (uint64_t start = 0; start <= UINT32_MAX; start += kDay) {
    seconds.push_back(uint32_t(start));
    if (start + kDay - 1 <= UINT32_MAX) seconds.push_back(uint32_t(start + kDay - 1));
  }
  // A step prime to the day and the hour, so that every time of day comes round.
  for (uint64_t at = 0; at <= UINT32_MAX; at += 7919) seconds.push_back(uint32_t(at));
  seconds.push_back(UINT32_MAX);
  return seconds;
}

std::tm utc(uint32_t seconds) {
  const std::time_t value = std::time_t(seconds);
  std::tm parts{};
  EXPECT_NE(gmtime_r(&value, &parts), nullptr);
  return parts;
}

uint16_t word(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

TEST(JamDates, BrokenDownAsGmtimeDoesOverTheWhole32BitRange) {
  for (const uint32_t seconds : sample_seconds()) {
    const std::tm expected = utc(seconds);
    const jam::CivilTime got = jam::civil_time(seconds);
    ASSERT_EQ(got.year, expected.tm_year + 1900) << seconds;
    ASSERT_EQ(got.month, unsigned(expected.tm_mon + 1)) << seconds;
    ASSERT_EQ(got.day, unsigned(expected.tm_mday)) << seconds;
    ASSERT_EQ(got.hour, unsigned(expected.tm_hour)) << seconds;
    ASSERT_EQ(got.minute, unsigned(expected.tm_min)) << seconds;
    ASSERT_EQ(got.second, unsigned(expected.tm_sec)) << seconds;
  }
}

TEST(JamDates, DosStampsMatchGmtimeAndAreZeroBefore1980) {
  for (const uint32_t seconds : sample_seconds()) {
    const std::tm t = utc(seconds);
    uint16_t date = 0;
    uint16_t time = 0;
    if (t.tm_year + 1900 >= 1980) {
      date = uint16_t((t.tm_year + 1900 - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
      time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    }
    uint8_t stamp[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    jam::dos_stamp(seconds, stamp);
    ASSERT_EQ(word(stamp), date) << seconds;
    ASSERT_EQ(word(stamp + 2), time) << seconds;
  }
}

TEST(JamDates, DateTextMatchesGmtime) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const uint32_t seconds : sample_seconds()) {
    const std::tm t = utc(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", t.tm_mday, kMonths[t.tm_mon], t.tm_year % 100,
                  t.tm_hour, t.tm_min, t.tm_sec);
    uint8_t out[20];
    std::fill(std::begin(out), std::end(out), uint8_t(0xEE));
    jam::put_date_text(seconds, out);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(out), sizeof out), std::string(text) + '\0') << seconds;
  }
}

// A few dates worked out by hand, so that the comparison above does not rest on the C
// library alone.
TEST(JamDates, KnownDates) {
  struct Case {
    uint32_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "01 Jan 70  00:00:00"},
      {315532800, "01 Jan 80  00:00:00"},  // the first DOS date
      {951782400, "29 Feb 00  00:00:00"},  // 2000 is a leap year
      {4107456000, "28 Feb 00  00:00:00"},  // 2100-02-28; 2100 is not
      {4107542400, "01 Mar 00  00:00:00"},  // the next day, 2100-03-01
      {4294967295u, "07 Feb 06  06:28:15"},  // 2106-02-07, the last second
  };
  for (const Case& c : cases) {
    uint8_t out[20];
    jam::put_date_text(c.seconds, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), c.text) << c.seconds;
  }
  const jam::CivilTime leap = jam::civil_time(951782400);
  EXPECT_EQ(leap.year, 2000);
  const jam::CivilTime not_leap = jam::civil_time(4107542400);
  EXPECT_EQ(not_leap.year, 2100);
  EXPECT_EQ(not_leap.month, 3u);
}

}  // namespace
}  // namespace zavik::testing
