// Byte helpers for the fixture builders: little-endian fields in a std::string, fixed
// NUL-padded text fields, and DOS packed dates. Written from the format description,
// independent of the library under test.
//
//   put16(bytes, offset, value), put32(...), get16(bytes, offset), get32(...)
//   put_text(bytes, offset, size, "text")      NUL padded, cut to size
//   DosStamp{dos_date(1994, 1, 1), dos_time(12, 34, 56)}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zavik::testing {

void put16(std::string& bytes, size_t offset, uint16_t value);
void put32(std::string& bytes, size_t offset, uint32_t value);
uint16_t get16(std::string_view bytes, size_t offset);
uint32_t get32(std::string_view bytes, size_t offset);
void put_text(std::string& bytes, size_t offset, size_t size, std::string_view text);

// DOS packed date (day bits 0-4, month 5-8, year - 1980 from bit 9) and time (seconds / 2
// bits 0-4, minutes 5-10, hours 11-15).
uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);

struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const DosStamp&) const = default;
};

}  // namespace zavik::testing
