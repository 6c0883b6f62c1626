// DOS packed dates, the FidoNet text date that message headers carry, and the rule that
// picks the stamp a message is judged by when its arrival stamp is no date.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavik::msgbase {

// A date word with month 1-12 and day 1-31.
inline bool valid_dos_date(uint16_t date) {
  const unsigned day = date & 0x1F;
  const unsigned month = (date >> 5) & 0x0F;
  return day >= 1 && month >= 1 && month <= 12;
}

// Reads a text date of at most `size` bytes (up to a NUL) in the FidoNet form
// "01 Jan 94  12:34:56", also with a leading day name and without seconds
// ("Sat 01 Jan 94 12:34"). A two-digit year 80-99 is 1980-1999 and 00-79 is 2000-2079;
// four digits are taken as they are. False when the text is no such date or falls
// outside 1980-2107.
bool parse_text_date(const uint8_t* text, size_t size, uint16_t* date, uint16_t* time);

// A date word and a time word.
struct PackedStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// The stamp of the two little-endian words at `words` when its date is valid.
bool valid_stamp_at(const uint8_t* words, PackedStamp* stamp);

// The stamp a message is judged by: its arrival stamp (`arrived`, two words) when that is
// a valid date; otherwise its date written (`written`) when that is valid; otherwise the
// text date (`size` bytes at `text`) when it parses; otherwise all zero.
PackedStamp judged_arrival(const uint8_t* arrived, const uint8_t* written, const uint8_t* text, size_t size);

}  // namespace zavik::msgbase
