// Renumbering the reply links of one header by a NumberMap: a link keeps naming the same
// message under its new number, 0 where that message did not survive. Nine reply slots
// keep the order of their remaining links, moved to the front, zeros after them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

// A link of 32 bits: 0 stays 0.
inline uint32_t renumbered_link(const NumberMap& map, uint32_t link) { return link == 0 ? 0 : map.new_number(link); }

// A link of 16 bits: a new number that the field cannot hold names no message.
inline uint16_t renumbered_link16(const NumberMap& map, uint16_t link) {
  const uint32_t renumbered = renumbered_link(map, link);
  return renumbered > 0xFFFF ? 0 : uint16_t(renumbered);
}

// The `count` slots of 32-bit links at `slots`, little-endian, renumbered in place and
// closed up towards the front.
void renumber_link_slots(const NumberMap& map, uint8_t* slots, size_t count);

}  // namespace zavik::msgbase
