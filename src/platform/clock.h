// The local date and time, and the clock that reads it. The clock is an interface so
// that tests can set any date and time.
#pragma once

#include <cstdint>

namespace zavik::platform {

// The run's date-and-time record: the fields of the system's date-and-time structure.
struct DateTime {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t hundredths = 0;
  uint8_t day = 1;
  uint8_t month = 1;
  uint16_t year = 1980;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() = 0;
};

// Local time from the system (clock_gettime and localtime_r).
class SystemClock final : public Clock {
 public:
  DateTime now() override;
};

// Always gives the time it was set to; for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(DateTime time) : time_(time) {}
  void set(DateTime time) { time_ = time; }
  DateTime now() override { return time_; }

 private:
  DateTime time_;
};

// Waits the given number of milliseconds (nanosleep, resumed after signals).
void sleep_milliseconds(unsigned milliseconds);

}  // namespace zavik::platform
