// The system clock and sleeping.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace zavik::platform {

DateTime SystemClock::now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  DateTime time;
  time.hours = uint8_t(local.tm_hour);
  time.minutes = uint8_t(local.tm_min);
  // A leap second arrives as 60 and is reported as 59.
  time.seconds = uint8_t(local.tm_sec > 59 ? 59 : local.tm_sec);
  // Truncates: 987654321 ns gives 98.
  time.hundredths = uint8_t(now.tv_nsec / 10000000);
  time.day = uint8_t(local.tm_mday);
  time.month = uint8_t(local.tm_mon + 1);
  time.year = uint16_t(local.tm_year + 1900);
  return time;
}

void sleep_milliseconds(unsigned milliseconds) {
  timespec wait{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left back into `wait`, so resuming does not start
  // over: 1500 ms interrupted after 600 ms leaves about 900 ms.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace zavik::platform
