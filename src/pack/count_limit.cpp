// The count limit of an area: before the copy, a walk over the headers alone counts the
// messages that pass the age test, so that the copy can drop the oldest of them by number
// until the limit remains, without ever reading their texts. The walk goes forward, in
// the order the bases are laid out and read fastest.
#include "pack/pack_state.h"

namespace zavik::pack {

uint32_t survivors_to_drop(PackState& state, uint32_t first, uint32_t last) {
  msgbase::Area& source = *state.source_area;
  uint64_t survivors = 0;
  // 64-bit so that a highest number of 4294967295 still ends the walk.
  for (uint64_t wide = first; wide <= last; ++wide) {
    msgbase::MessageHandle message = source.message_open(msgbase::MSG_READ, uint32_t(wide));
    if (!message) continue;  // a gap, or one the copy reports
    const bool read = message->read_header_to_copy(&state.header) >= 0;
    message->message_close();
    if (read && passes_age_test(state)) ++survivors;
  }
  const uint32_t limit = state.entry.max_messages;
  return survivors > limit ? uint32_t(survivors - limit) : 0;
}

}  // namespace zavik::pack
