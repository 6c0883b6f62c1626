// The one way out after a fatal error.
#include "run/run_state.h"

namespace zavik::run {

void close_handles(pack::OpenHandles& open) {
  // Messages first, the new one before the source; then the areas, the temporary base
  // before the source. Areas are closed without unlocking: the close releases the locks.
  if (open.new_message) open.new_message->message_close();
  if (open.source_message) open.source_message->message_close();
  open.new_message.reset();
  open.source_message.reset();
  if (open.temp_area) open.temp_area->area_close();
  if (open.source_area) open.source_area->area_close();
  open.temp_area.reset();
  open.source_area.reset();
}

int fatal_exit(RunState& state, const std::string& message, pack::OpenHandles* open) {
  state.console.write(message);
  if (open != nullptr) close_handles(*open);
  if (state.library.is_open()) state.library.library_close();
  state.log.log_close();
  state.area_list.reset();
  state.buffers.release();
  return 1;
}

}  // namespace zavik::run
