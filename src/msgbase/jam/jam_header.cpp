// The Squish layout of a JAM message's header: dates from Unix seconds, names, subject
// and addresses from subfields; and the check of a new message's subfield chain.
#include "msgbase/jam/jam_header.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>

#include "msgbase/jam/jam_layout.h"
#include "msgbase/le_bytes.h"

namespace zavik::msgbase::jam {

namespace {

// Offsets in the Squish layout.
constexpr size_t kFrom = 4;
constexpr size_t kTo = 40;
constexpr size_t kSubjectField = 76;
constexpr size_t kOrigin = 148;
constexpr size_t kDestination = 156;
constexpr size_t kWritten = 164;
constexpr size_t kArrived = 168;
constexpr size_t kDateText = 218;
constexpr size_t kNameSize = 36;
constexpr size_t kSubjectSize = 72;
constexpr size_t kDateTextSize = 20;

// 1980-01-01 00:00:00 as Unix seconds. The highest 32-bit value falls in 2106, inside
// the range of a DOS date (up to 2107).
constexpr uint32_t kFirstDosSecond = 315532800;
constexpr uint32_t kSecondsPerDay = 86400;

// Two decimal digits of `value` (0-99).
char* put_two_digits(char* out, unsigned value) {
  out[0] = char('0' + value / 10);
  out[1] = char('0' + value % 10);
  return out + 2;
}

void put_text(const uint8_t* data, size_t length, size_t size, uint8_t* field) {
  std::memset(field, 0, size);
  size_t count = std::min(length, size);
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, count));
  if (nul != nullptr) count = size_t(nul - data);
  std::memcpy(field, data, count);
}

// "zone:net/node.point", with an optional "@domain" after it; parts that are missing
// stay 0. Four 16-bit words at `field`.
void put_address(const uint8_t* data, size_t length, uint8_t* field) {
  unsigned parts[4] = {0, 0, 0, 0};
  const char separators[4] = {':', '/', '.', '@'};
  size_t part = 0;
  bool digits = false;
  for (size_t i = 0; i < length && part < 4; ++i) {
    const uint8_t c = data[i];
    if (c >= '0' && c <= '9') {
      parts[part] = std::min(parts[part] * 10 + unsigned(c - '0'), 65535u);
      digits = true;
    } else if (digits && c == uint8_t(separators[part])) {
      ++part;
      digits = false;
    } else {
      break;
    }
  }
  for (size_t i = 0; i < 4; ++i) store16(field + 2 * i, uint16_t(parts[i]));
}

}  // namespace

uint32_t local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (localtime_r(&now, &parts) == nullptr) return uint32_t(now);
  return uint32_t(int64_t(now) + parts.tm_gmtoff);
}

CivilTime civil_time(uint32_t seconds) {
  // Whole days since 1970-01-01, converted to a calendar date by the standard library's
  // arithmetic on days (no time zone is involved: JAM dates are taken as UTC).
  const std::chrono::sys_days day{std::chrono::days{seconds / kSecondsPerDay}};
  const std::chrono::year_month_day date{day};
  const uint32_t in_day = seconds % kSecondsPerDay;
  return {int(date.year()), unsigned(date.month()), unsigned(date.day()), in_day / 3600, in_day / 60 % 60,
          in_day % 60};
}

void dos_stamp(uint32_t seconds, uint8_t* out) {
  if (seconds < kFirstDosSecond) {
    store16(out, 0);
    store16(out + 2, 0);
    return;
  }
  const CivilTime t = civil_time(seconds);
  store16(out, uint16_t((t.year - 1980) << 9 | t.month << 5 | t.day));
  store16(out + 2, uint16_t(t.hour << 11 | t.minute << 5 | t.second / 2));
}

void put_date_text(uint32_t seconds, uint8_t* out) {
  static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime t = civil_time(seconds);
  // "01 Jan 94  12:34:56": 19 characters and a NUL.
  char text[kDateTextSize] = {};
  char* at = put_two_digits(text, t.day);
  *at++ = ' ';
  at = std::copy_n(kMonths[t.month - 1], 3, at);
  *at++ = ' ';
  at = put_two_digits(at, unsigned(t.year % 100));
  *at++ = ' ';
  *at++ = ' ';
  at = put_two_digits(at, t.hour);
  *at++ = ':';
  at = put_two_digits(at, t.minute);
  *at++ = ':';
  put_two_digits(at, t.second);
  std::memcpy(out, text, kDateTextSize);
}

void put_stamps(const uint8_t* fixed, uint8_t* squish) {
  const uint32_t written = load32(fixed + kDateWritten);
  const uint32_t processed = load32(fixed + kDateProcessed);
  dos_stamp(written, squish + kWritten);
  dos_stamp(processed != 0 ? processed : written, squish + kArrived);
}

void put_dates(const uint8_t* fixed, uint8_t* squish) {
  put_stamps(fixed, squish);
  put_date_text(load32(fixed + kDateWritten), squish + kDateText);
}

void put_subfield(uint16_t id, const uint8_t* data, size_t length, uint8_t* squish) {
  switch (id) {
    case kSenderName:
      put_text(data, length, kNameSize, squish + kFrom);
      break;
    case kRecipientName:
      put_text(data, length, kNameSize, squish + kTo);
      break;
    case kSubject:
      put_text(data, length, kSubjectSize, squish + kSubjectField);
      break;
    case kOriginAddress:
      put_address(data, length, squish + kOrigin);
      break;
    case kDestinationAddress:
      put_address(data, length, squish + kDestination);
      break;
    default:
      break;
  }
}

bool SubfieldChain::feed(const uint8_t* bytes, size_t length) {
  if (length > limit_ - fed_) return false;
  fed_ += length;
  while (length > 0) {
    if (data_left_ > 0) {
      const size_t step = size_t(std::min<uint64_t>(data_left_, length));
      data_left_ -= step;
      bytes += step;
      length -= step;
      continue;
    }
    const size_t step = std::min(length, sizeof header_ - header_have_);
    std::memcpy(header_ + header_have_, bytes, step);
    header_have_ += step;
    bytes += step;
    length -= step;
    if (header_have_ == sizeof header_) {
      header_have_ = 0;
      data_left_ = load32(header_ + 4);
    }
  }
  // A subfield whose data would run past the announced end.
  return data_left_ <= limit_ - fed_;
}

}  // namespace zavik::msgbase::jam
