// Renumbering the reply links of one header, in place or on its way into a new area.
#include "msgbase/reply_links.h"

#include "msgbase/folder_header.h"
#include "msgbase/le_bytes.h"
#include "msgbase/squish_layout.h"

namespace zavik::msgbase {

void renumber_link_slots(const NumberMap& map, uint8_t* slots, size_t count) {
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t link = renumbered_link(map, load32(slots + 4 * i));
    if (link != 0) store32(slots + 4 * kept++, link);
  }
  for (; kept < count; ++kept) store32(slots + 4 * kept, 0);
}

bool renumber_header_links(MessageHeader* header, const NumberMap& map) {
  if (header->has_jam_header) return false;
  uint8_t* bytes = header->bytes.data();
  store32(bytes + squish::kReplyTo, renumbered_link(map, load32(bytes + squish::kReplyTo)));
  renumber_link_slots(map, bytes + squish::kReplies, squish::kReplySlots);
  if (!header->has_folder_header) return true;
  uint8_t* folder_bytes = header->folder_header.data();
  for (size_t field : {folder::kReplyTo, folder::kNextReply}) {
    store16(folder_bytes + field, renumbered_link16(map, load16(folder_bytes + field)));
  }
  return true;
}

}  // namespace zavik::msgbase
