// The header that the library hands out for a JAM message: the JAM fixed header as it is
// on disk, and the Squish layout of MessageHeader.bytes filled from it and from the name,
// subject and address subfields, with the arrival stamp taken from the date processed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavik::msgbase::jam {

// A JAM date (Unix seconds) broken down as UTC: the year in full, month 1-12, day 1-31.
struct CivilTime {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};
CivilTime civil_time(uint32_t seconds);

// A date made now, as JAM programs keep it: local time counted as if it were UTC.
uint32_t local_now();

// Writes the DOS date word and time word of a JAM date at `out`: before 1980 the zero
// stamp. (Every 32-bit date falls before the end of the DOS range, 2107.)
void dos_stamp(uint32_t seconds, uint8_t* out);

// Writes the 20-byte text date of a JAM date at `out`: "01 Jan 94  12:34:56" and a NUL.
void put_date_text(uint32_t seconds, uint8_t* out);

// Fills the two stamps of the Squish layout from a fixed header: written at 164, the
// arrival at 168 (the date processed, or the date written when that is 0).
void put_stamps(const uint8_t* fixed, uint8_t* squish);

// Fills the stamps and the date text (218, from the date written).
void put_dates(const uint8_t* fixed, uint8_t* squish);

// Puts the first `length` bytes of a subfield (those that came; the whole subfield may
// be longer) into the Squish layout when its id has a place there: sender, recipient,
// subject, and the zone, net, node and point of the two addresses.
void put_subfield(uint16_t id, const uint8_t* data, size_t length, uint8_t* squish);

// The longest prefix of a subfield that put_subfield can use.
inline constexpr size_t kUsefulSubfieldBytes = 80;

// Follows the chain of subfields of a new message as its bytes come in pieces: each a
// subfield header of 8 bytes and the data that its length announces.
class SubfieldChain {
 public:
  // False when a subfield would run past `limit`, the bytes announced for all of them.
  bool feed(const uint8_t* bytes, size_t length);
  void start(uint32_t limit) { *this = SubfieldChain(); limit_ = limit; }
  // True when the bytes fed end exactly at the end of a subfield.
  bool at_boundary() const { return header_have_ == 0 && data_left_ == 0; }

 private:
  uint32_t limit_ = 0;
  uint64_t fed_ = 0;
  uint8_t header_[8] = {};
  size_t header_have_ = 0;
  uint64_t data_left_ = 0;
};

}  // namespace zavik::msgbase::jam
