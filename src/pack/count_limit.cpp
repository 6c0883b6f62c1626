// The count limit of an area: before the copy, a walk down from the highest number over
// the headers alone finds where the newest max_messages survivors begin, so that the
// copy drops the older ones without ever reading their texts.
#include "pack/pack_state.h"

namespace zavik::pack {

uint32_t first_kept_by_count(PackState& state, uint32_t first, uint32_t last) {
  msgbase::Area& source = *state.source_area;
  const uint32_t limit = state.entry.max_messages;
  uint32_t found = 0;
  // 64-bit so that the walk ends below a first number of 1 without wrapping.
  for (int64_t wide = last; wide >= int64_t(first); --wide) {
    const uint32_t number = uint32_t(wide);
    msgbase::MessageHandle message = source.message_open(msgbase::MSG_READ, number);
    if (!message) continue;  // a gap, or one the copy reports
    const bool read = message->message_read(&state.header, 0, 0, nullptr, 0, nullptr) >= 0;
    message->message_close();
    if (read && passes_age_test(state) && ++found == limit) return number;
  }
  return first;
}

}  // namespace zavik::pack
