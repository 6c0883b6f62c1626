/*
 * Tells read messages from unread by one attribute bit, looking first for a JAM header, then a
 * folder header, then falling back to the raw bytes.
 */
#include "pack/read_rules.h"

#include "msgbase/folder/folder_header.h"

namespace zavik::pack {

namespace {

constexpr uint32_t kReceived = 0x0004;   // Squish and folder headers
constexpr uint32_t kJamRead = 0x00000008;
constexpr size_t kJamAttributes = 52;

}  // namespace

bool is_read(const msgbase::MessageHeader& header) {
  if (header.has_jam_header) {
    const auto& fixed = header.jam_header;
    // The lowest byte comes first: 08 00 00 00 gives 0x00000008, which tests as read.
    const uint32_t attributes = uint32_t(fixed[kJamAttributes]) | uint32_t(fixed[kJamAttributes + 1]) << 8 |
                                uint32_t(fixed[kJamAttributes + 2]) << 16 | uint32_t(fixed[kJamAttributes + 3]) << 24;
    return (attributes & kJamRead) != 0;
  }
  if (header.has_folder_header) {
    const size_t at = msgbase::folder::kAttributes;
    return ((header.folder_header[at] | header.folder_header[at + 1] << 8) & kReceived) != 0;
  }
  return (header.bytes[0] & kReceived) != 0;
}

}  // namespace zavik::pack
