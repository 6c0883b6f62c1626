// Byte helpers of the fixture builders.
#include "support/fixture_bytes.h"

#include <algorithm>

namespace zavik::testing {

// Overwrites in place, low byte first; the string must already reach past the field.
void put16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = char(value & 0xFF);
  bytes[offset + 1] = char(value >> 8);
}

void put32(std::string& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

uint16_t get16(std::string_view bytes, size_t offset) {
  // Going through uint8_t keeps bytes from 0x80 up from being sign-extended.
  return uint16_t(uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8);
}

uint32_t get32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
  return value;
}

// Clears the whole field first, so no old bytes remain; text that fills it has no closing NUL.
void put_text(std::string& bytes, size_t offset, size_t size, std::string_view text) {
  std::fill(bytes.begin() + long(offset), bytes.begin() + long(offset + size), '\0');
  std::copy_n(text.begin(), std::min(size, text.size()), bytes.begin() + long(offset));
}

// 1 January 1994 gives 14 << 9 | 1 << 5 | 1 = 0x1C21.
uint16_t dos_date(int year, int month, int day) { return uint16_t((year - 1980) << 9 | month << 5 | day); }

// 12:34:56 gives 0x645C; an odd second is rounded down.
uint16_t dos_time(int hour, int minute, int second) { return uint16_t(hour << 11 | minute << 5 | second / 2); }

}  // namespace zavik::testing
