// The layout of a Squish base: the base header, the frame header, the message header
// and the index record, as byte offsets; and the hash of the to name in the index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavik::msgbase::squish {

// Base header at the start of P.sqd.
inline constexpr size_t kBaseHeaderSize = 256;
inline constexpr size_t kBaseHeaderSizeField = 0;
inline constexpr size_t kMessageCount = 4;
inline constexpr size_t kHighPosition = 8;
inline constexpr size_t kSkipCount = 12;
inline constexpr size_t kHighWater = 16;
inline constexpr size_t kNextId = 20;
inline constexpr size_t kBaseName = 24;
inline constexpr size_t kBaseNameSize = 80;
inline constexpr size_t kFirstFrame = 104;
inline constexpr size_t kLastFrame = 108;
inline constexpr size_t kFirstFree = 112;
inline constexpr size_t kLastFree = 116;
inline constexpr size_t kEndOfData = 120;
inline constexpr size_t kCountLimit = 124;
inline constexpr size_t kAgeLimit = 128;
inline constexpr size_t kFrameHeaderSizeField = 130;

// Frame header.
inline constexpr size_t kFrameHeaderSize = 28;
inline constexpr uint32_t kFrameId = 0xAFAE4453;
inline constexpr size_t kFrameIdField = 0;
inline constexpr size_t kFrameNext = 4;
inline constexpr size_t kFramePrev = 8;
inline constexpr size_t kFrameLength = 12;
inline constexpr size_t kFrameMessageLength = 16;
inline constexpr size_t kFrameControlLength = 20;
inline constexpr size_t kFrameType = 24;
inline constexpr uint16_t kFrameMessage = 0;
inline constexpr uint16_t kFrameFree = 1;

// Message header, right after the frame header.
inline constexpr size_t kMessageHeaderSize = 238;
inline constexpr size_t kAttributes = 0;
inline constexpr size_t kToName = 40;
inline constexpr size_t kNameSize = 36;
inline constexpr size_t kWritten = 164;      // date written: date word, time word
inline constexpr size_t kArrived = 168;      // date arrived
inline constexpr size_t kReplyTo = 174;      // the message this one replies to
inline constexpr size_t kReplies = 178;      // up to nine replies, 0 = none
inline constexpr size_t kReplySlots = 9;
inline constexpr size_t kLinksEnd = 214;     // the links are the bytes from kReplyTo to here
inline constexpr size_t kMessageId = 214;
inline constexpr size_t kDateText = 218;     // "01 Jan 94  12:34:56"
inline constexpr size_t kDateTextSize = 20;
inline constexpr uint32_t kAttrReceived = 0x0004;
inline constexpr uint32_t kAttrIdValid = 0x00020000;

// Index record in P.sqi.
inline constexpr size_t kIndexRecordSize = 12;

// Where a message's header begins, counted from its frame.
inline constexpr size_t kFrameAndHeader = kFrameHeaderSize + kMessageHeaderSize;

// Index offsets are signed 32-bit, so no frame may start beyond this.
inline constexpr uint64_t kMaxFrameOffset = 0x7FFFFFFF;

// The index hash of a to name (at most `size` bytes, up to its NUL), with bit 31 set for
// a received message.
uint32_t name_hash(const uint8_t* name, size_t size, bool received);

}  // namespace zavik::msgbase::squish
