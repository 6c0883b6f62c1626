// KeptLinks: what a pass that packs a folder area in place keeps of a surviving message
// whose header carries a reply link: its number and the three words from byte 184 of
// its header (reply-to, attributes, next reply), as read. The replacement writes the
// renumbered words back as absolute values, so that writing them twice is harmless.
#pragma once

#include <cstdint>

namespace zavik::pack {

struct KeptLinks {
  uint32_t number = 0;
  uint16_t reply_to = 0;
  uint16_t attributes = 0;
  uint16_t next_reply = 0;
};

}  // namespace zavik::pack
