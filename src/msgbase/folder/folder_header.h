// The 190-byte header of a folder message and its mapping to and from the Squish layout
// of MessageHeader.bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavik::msgbase::folder {

inline constexpr size_t kHeaderSize = 190;
inline constexpr size_t kFrom = 0;
inline constexpr size_t kTo = 36;
inline constexpr size_t kSubject = 72;
inline constexpr size_t kDateText = 144;
inline constexpr size_t kDateTextSize = 20;
inline constexpr size_t kTimesRead = 164;
inline constexpr size_t kDestNode = 166;
inline constexpr size_t kOrigNode = 168;
inline constexpr size_t kCost = 170;
inline constexpr size_t kOrigNet = 172;
inline constexpr size_t kDestNet = 174;
inline constexpr size_t kWritten = 176;
inline constexpr size_t kArrived = 180;
inline constexpr size_t kReplyTo = 184;  // in 1.msg of an echo folder: the high-water mark
inline constexpr size_t kAttributes = 186;
inline constexpr size_t kNextReply = 188;

// Fills the 238 bytes of the Squish layout from a folder header. Addresses get `zone`
// and point 0. The arrival stamp is the word pair at 180 when it is a valid date, else
// the date written at 176 when that is, else the text date when it parses, else zero;
// the date written is taken the same way from 176 and the text.
void to_squish_layout(const uint8_t* folder_header, uint16_t zone, uint8_t* squish);

// Builds a folder header from the Squish layout, for a message that came without one.
void from_squish_layout(const uint8_t* squish, uint8_t* folder_header);

}  // namespace zavik::msgbase::folder
