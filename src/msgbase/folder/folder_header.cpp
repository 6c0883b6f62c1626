// The mapping between the folder message header and the Squish layout.
#include "msgbase/folder/folder_header.h"

#include <cstring>

#include "msgbase/dos_date.h"
#include "msgbase/le_bytes.h"

namespace zavik::msgbase::folder {

namespace {

// Squish layout offsets that the mapping touches.
constexpr size_t kSquishAttributes = 0;
constexpr size_t kSquishFrom = 4;
constexpr size_t kSquishTo = 40;
constexpr size_t kSquishSubject = 76;
constexpr size_t kSquishOrigin = 148;  // zone, net, node, point
constexpr size_t kSquishDest = 156;
constexpr size_t kSquishWritten = 164;
constexpr size_t kSquishArrived = 168;
constexpr size_t kSquishReplyTo = 174;
constexpr size_t kSquishReplies = 178;
constexpr size_t kSquishDateText = 218;
constexpr size_t kSquishSize = 238;

// The date word goes first and the time word two bytes after it, the order in which
// from_squish_layout copies the four bytes back.
void put_stamp(uint8_t* squish, size_t offset, const PackedStamp& stamp) {
  store16(squish + offset, stamp.date);
  store16(squish + offset + 2, stamp.time);
}

// Four words in a row, so net sits at +2 and node at +4, where from_squish_layout reads them; the
// point is always 0.
void put_address(uint8_t* squish, size_t offset, uint16_t zone, uint16_t net, uint16_t node) {
  store16(squish + offset, zone);
  store16(squish + offset + 2, net);
  store16(squish + offset + 4, node);
  store16(squish + offset + 6, 0);
}

// A folder header has 16 bits for a link. 65535 is kept, but 65537 gives 0 (no link), since
// cutting it to its low word would make it point at message 1.
uint16_t low_word_or_zero(uint32_t value) { return value <= 0xFFFF ? uint16_t(value) : 0; }

}  // namespace

void to_squish_layout(const uint8_t* f, uint16_t zone, uint8_t* squish) {
  // Clears what no line below fills: the two bytes at 172 and the reply slots after the first, 182
  // to 217.
  std::memset(squish, 0, kSquishSize);
  // The 16 folder bits land in the low half of the 32-bit word, and the upper half stays zero.
  store32(squish + kSquishAttributes, load16(f + kAttributes));
  std::memcpy(squish + kSquishFrom, f + kFrom, 36);
  std::memcpy(squish + kSquishTo, f + kTo, 36);
  std::memcpy(squish + kSquishSubject, f + kSubject, 72);
  put_address(squish, kSquishOrigin, zone, load16(f + kOrigNet), load16(f + kOrigNode));
  put_address(squish, kSquishDest, zone, load16(f + kDestNet), load16(f + kDestNode));

  // The date written: at 176 when it is valid (some programs keep zones and points
  // there), else the text date, else zero.
  PackedStamp written;
  if (!valid_stamp_at(f + kWritten, &written)) {
    (void)parse_text_date(f + kDateText, kDateTextSize, &written.date, &written.time);
  }
  put_stamp(squish, kSquishWritten, written);
  // Takes the raw header fields, not `written`, because the judgement makes its own choice among
  // them.
  put_stamp(squish, kSquishArrived, judged_arrival(f + kArrived, f + kWritten, f + kDateText, kDateTextSize));

  store32(squish + kSquishReplyTo, load16(f + kReplyTo));
  store32(squish + kSquishReplies, load16(f + kNextReply));
  std::memcpy(squish + kSquishDateText, f + kDateText, kDateTextSize);
}

// No exact inverse of to_squish_layout: zone, point, the upper attribute bits and all replies but
// the first have no place here, and the times-read and cost words stay zero from the memset.
void from_squish_layout(const uint8_t* squish, uint8_t* f) {
  std::memset(f, 0, kHeaderSize);
  std::memcpy(f + kFrom, squish + kSquishFrom, 36);
  std::memcpy(f + kTo, squish + kSquishTo, 36);
  std::memcpy(f + kSubject, squish + kSquishSubject, 72);
  std::memcpy(f + kDateText, squish + kSquishDateText, kDateTextSize);
  store16(f + kDestNode, load16(squish + kSquishDest + 4));
  store16(f + kOrigNode, load16(squish + kSquishOrigin + 4));
  store16(f + kOrigNet, load16(squish + kSquishOrigin + 2));
  store16(f + kDestNet, load16(squish + kSquishDest + 2));
  // Both stamps are copied as they are, without a validity check.
  std::memcpy(f + kWritten, squish + kSquishWritten, 4);
  std::memcpy(f + kArrived, squish + kSquishArrived, 4);
  store16(f + kReplyTo, low_word_or_zero(load32(squish + kSquishReplyTo)));
  store16(f + kAttributes, uint16_t(load32(squish + kSquishAttributes)));
  store16(f + kNextReply, low_word_or_zero(load32(squish + kSquishReplies)));
}

}  // namespace zavik::msgbase::folder
