// The count limit of an area: before the copy, a walk over the headers alone counts the
// messages that will be kept, so that the copy can drop the oldest of those the limit may
// drop, by number, until the limit remains, without ever reading their texts. The walk goes forward, in
// the order the bases are laid out and read fastest.
#include "pack/pack_state.h"

namespace zavik::pack {

uint32_t survivors_to_drop(PackState& state, uint32_t first, uint32_t last) {
  msgbase::Area& source = *state.source_area;
  uint64_t counted = 0;
  uint64_t kept_anyway = 0;  // unread under -keepUnread
  // 64-bit so that a highest number of 4294967295 still ends the walk.
  for (uint64_t wide = first; wide <= last; ++wide) {
    msgbase::MessageHandle message = source.message_open(msgbase::MSG_READ, uint32_t(wide));
    if (!message) continue;  // a gap, or one the copy reports
    const bool header_read = message->read_header_to_copy(&state.header) >= 0;
    message->message_close();
    if (!header_read) continue;
    switch (verdict_on(state)) {
      case Verdict::counted:
        ++counted;
        break;
      case Verdict::kept:
        ++kept_anyway;
        break;
      case Verdict::dropped:
        break;
    }
  }
  const uint64_t survivors = counted + kept_anyway;
  const uint32_t limit = state.entry.max_messages;
  const uint64_t excess = survivors > limit ? survivors - limit : 0;
  return uint32_t(excess < counted ? excess : counted);
}

}  // namespace zavik::pack
