// The clocks and sleep_milliseconds.
#include <chrono>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/time.h>

#include "platform/clock.h"

namespace zavik::testing {
namespace {

using platform::DateTime;

// Hundredths count too, so this suits a clock that stands still, not two readings of a running
// one.
bool same(const DateTime& a, const DateTime& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
         a.hundredths == b.hundredths && a.day == b.day && a.month == b.month && a.year == b.year;
}

// The second reading shows that now() does not move the clock on; only set() does.
TEST(FixedClock, GivesTheTimeItWasSetTo) {
  const DateTime first{23, 59, 58, 99, 31, 12, 1999};
  const DateTime second{0, 0, 0, 0, 29, 2, 2000};
  platform::FixedClock clock(first);
  platform::Clock& as_clock = clock;
  EXPECT_TRUE(same(as_clock.now(), first));
  EXPECT_TRUE(same(as_clock.now(), first));
  clock.set(second);
  EXPECT_TRUE(same(as_clock.now(), second));
}

TEST(SystemClock, FieldsAreInRangeAndAgreeWithTheLocalDate) {
  platform::SystemClock clock;
  for (int i = 0; i < 3; ++i) {
    // When both readings give the same second, now() fell within it and its fields can be compared
    // with the local time. Otherwise the round checks only the ranges, and there are at most three
    // rounds.
    const time_t before = std::time(nullptr);
    const DateTime now = clock.now();
    const time_t after = std::time(nullptr);
    EXPECT_LE(now.hours, 23);
    EXPECT_LE(now.minutes, 59);
    EXPECT_LE(now.seconds, 59);
    EXPECT_LE(now.hundredths, 99);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.year, 2020);
    if (before != after) continue;  // a second boundary passed; compare on the next round
    tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(now.year, local.tm_year + 1900) << "the year must be full, not since 1900";
    EXPECT_EQ(now.month, local.tm_mon + 1) << "months count from 1";
    EXPECT_EQ(now.day, local.tm_mday);
    EXPECT_EQ(now.hours, local.tm_hour);
    EXPECT_EQ(now.minutes, local.tm_min);
    break;
  }
}

// The steady clock is used because a change of the system time cannot shorten or lengthen the
// measured wait.
double milliseconds_taken(unsigned milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  platform::sleep_milliseconds(milliseconds);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(SleepMilliseconds, WaitsAtLeastTheTime) {
  EXPECT_GE(milliseconds_taken(30), 30.0);
  EXPECT_GE(milliseconds_taken(1050), 1050.0) << "whole seconds and the rest must both count";
  milliseconds_taken(0);  // returns
}

// The handler does nothing but must exist: SIGALRM would end the process by default, and if
// ignored would not interrupt the sleep.
extern "C" void ignore_alarm(int) {}

TEST(SleepMilliseconds, ResumesAfterASignal) {
  struct sigaction action {};
  action.sa_handler = ignore_alarm;  // no SA_RESTART: nanosleep is interrupted
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
  // About ten signals arrive during the 200 ms sleep. One that gave up at the first would last
  // only about 20 ms.
  itimerval timer{{0, 20000}, {0, 20000}};  // every 20 ms
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const double taken = milliseconds_taken(200);

  // The timer stops before the old action returns, since a late signal could otherwise end the
  // process. The check waits until both are restored.
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(taken, 200.0);
}

}  // namespace
}  // namespace zavik::testing
