// The layout of a JAM base: the base header at the start of P.jhr, the fixed part of a
// message header, the subfield header and the index record, as byte offsets. (Its
// lastread records are described with the other kinds' in base_files.cpp.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavik::msgbase::jam {

// "JAM" and a NUL, at the start of the base header and of every message header.
inline constexpr uint8_t kSignature[4] = {'J', 'A', 'M', 0};

// Base header at the start of P.jhr.
inline constexpr size_t kBaseHeaderSize = 1024;
inline constexpr size_t kBaseSignature = 0;
inline constexpr size_t kCreated = 4;
inline constexpr size_t kModCounter = 8;
inline constexpr size_t kActiveCount = 12;
inline constexpr size_t kPasswordCrc = 16;
inline constexpr size_t kBaseNumber = 20;
inline constexpr size_t kBaseReserved = 24;
inline constexpr size_t kBaseReservedSize = 1000;

// Fixed part of a message header.
inline constexpr size_t kFixedSize = 76;
inline constexpr size_t kSignatureField = 0;
inline constexpr size_t kRevision = 4;
inline constexpr uint16_t kRevisionValue = 1;
inline constexpr size_t kSubfieldLength = 8;
inline constexpr size_t kMsgidCrc = 16;
inline constexpr size_t kReplyTo = 24;
inline constexpr size_t kFirstReply = 28;
inline constexpr size_t kNextReply = 32;
inline constexpr size_t kDateWritten = 36;
inline constexpr size_t kDateProcessed = 44;
inline constexpr size_t kMessageNumber = 48;
inline constexpr size_t kAttributes = 52;
inline constexpr size_t kTextOffset = 60;
inline constexpr size_t kTextLength = 64;
inline constexpr uint32_t kAttrDeleted = 0x80000000;

// Subfield header: a 16-bit id, a 16-bit reserved word, a 32-bit length.
inline constexpr size_t kSubfieldHeaderSize = 8;
inline constexpr uint16_t kOriginAddress = 0;
inline constexpr uint16_t kDestinationAddress = 1;
inline constexpr uint16_t kSenderName = 2;
inline constexpr uint16_t kRecipientName = 3;
inline constexpr uint16_t kMsgid = 4;
inline constexpr uint16_t kSubject = 6;

// Index record in P.jdx: CRC of the recipient name, offset of the header in P.jhr.
inline constexpr size_t kIndexRecordSize = 8;
inline constexpr uint32_t kNoMessage = 0xFFFFFFFF;  // both words of a record naming no message

// JAM's CRC-32 of a text lowered in A-Z only: the reflected polynomial 0xEDB88320, start
// value 0xFFFFFFFF, and no final complement ("123456789" gives 0x340BC6D9).
uint32_t text_crc(const uint8_t* text, size_t length);

inline bool has_signature(const uint8_t* bytes) {
  return bytes[0] == kSignature[0] && bytes[1] == kSignature[1] && bytes[2] == kSignature[2] &&
         bytes[3] == kSignature[3];
}

}  // namespace zavik::msgbase::jam
