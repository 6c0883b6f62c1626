// Renumbering reply links by a NumberMap (renumber_header_links, which knows the header
// of every kind, is in library.cpp).
#include "msgbase/reply_links.h"

#include "msgbase/le_bytes.h"

namespace zavik::msgbase {

void renumber_link_slots(const NumberMap& map, uint8_t* slots, size_t count) {
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t link = renumbered_link(map, load32(slots + 4 * i));
    if (link != 0) store32(slots + 4 * kept++, link);
  }
  for (; kept < count; ++kept) store32(slots + 4 * kept, 0);
}

}  // namespace zavik::msgbase
