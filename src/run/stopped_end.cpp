// The end of a run that a stop signal asked to stop.
#include "platform/stop_signals.h"
#include "run/run_state.h"

namespace zavik::run {

// The line is built once, before anything is released, and goes to the log and the console alike.
int stopped_end(RunState& state, const char* verb) {
  const char* signal_name = platform::stop_signal_name(platform::stop_signal());
  std::string line = std::string(" Stopped by ") + signal_name;
  if (state.last_area.empty()) {
    line += std::string(" before the first area; no area was ") + verb + ".\n";
  } else {
    line += " after " + state.last_area + "; the areas after it were not " + verb + ".\n";
  }
  if (state.library.is_open()) state.library.library_close();
  state.buffers.release();
  if (state.options.log_enabled && state.log.is_open()) {
    state.log.log_stamp();
    state.log.write(line);
    state.log.log_close();
  }
  state.area_list.reset();
  // The husky lock goes before the tosser's, the order in which the run's state would drop them.
  // The console line comes after both, so whoever reads it finds the locks released.
  state.husky_lock.reset();
  state.tosser_lock.reset();
  state.console.write(line);
  return 1;
}

}  // namespace zavik::run
