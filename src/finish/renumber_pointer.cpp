// The new number of a lastread pointer after a pack.
#include "finish/finish.h"

namespace zavik::finish {

uint32_t renumber_pointer(const pack::KillList& kills, uint32_t value) {
  const uint32_t dropped = kills.killed_at_or_below(value);
  // Dropped numbers are distinct and at least 1, so at most `value` of them are <= value;
  // the guard keeps a list that breaks that rule from wrapping round.
  return dropped <= value ? value - dropped : 0;
}

}  // namespace zavik::finish
