// RunState: the single-instance records of one run, owned by the driver and handed
// explicitly to the steps that need them.
#pragma once

#include <optional>

#include "arealist/area_list.h"
#include "arealist/area_masks.h"
#include "msgbase/msgbase.h"
#include "pack/kill_list.h"
#include "pack/message_buffers.h"
#include "pack/pack_area.h"
#include "platform/clock.h"
#include "platform/husky_lock.h"
#include "platform/named_lock.h"
#include "run/options.h"
#include "run/run.h"
#include "run/run_log.h"

namespace zavik::run {

struct RunState {
  explicit RunState(RunEnvironment& environment)
      : environment(environment), console(environment.console), log(environment.clock, run_clock) {}

  RunEnvironment& environment;
  platform::TextOut& console;
  RunOptions options;
  pack::MessageBuffers buffers;
  platform::DateTime run_clock;  // RunClock: set at start-up, refreshed by every log stamp
  RunLog log;
  std::optional<arealist::AreaList> area_list;
  std::optional<platform::NamedLock> tosser_lock;
  // The husky configuration's LockFile; declared after the tosser's lock, so that it goes
  // first when the run's state does.
  std::optional<platform::HuskyLock> husky_lock;
  msgbase::Library library;
  arealist::AreaMasks masks;  // from the -area options
  arealist::AreaEntry entry;
  pack::KillList kills;
  pack::PackCounts counts;
  // The last area whose line the run completed (packed, or left unpacked); empty before.
  std::string last_area;
};

// Ends the run after a fatal error: prints `message`, closes what is open in `open` (new
// message, source message, temporary base, source area, without unlocking), closes the
// library when it is open, the log and the area list, releases the buffers. Gives the
// exit code 1. Both locks stay held while the driver clears up after it (a packed copy
// to throw away); they go with the run's state, the husky lock file removed.
int fatal_exit(RunState& state, const std::string& message, pack::OpenHandles* open = nullptr);

// Closes what a pass left open, in the order of OpenHandles: the messages, then the areas
// (without unlocking; the close releases the locks).
void close_handles(pack::OpenHandles& open);

// Ends the run after a stop signal, at a safe point: releases what it holds as the normal
// end does (the library, the buffers, the log, the husky lock file and the tosser's lock),
// then prints the line that names the signal and the last area dealt with, which the log
// gets too. `verb` says what the areas after it were not ("packed", or "checked" in a dry
// run). Gives the exit code 1.
int stopped_end(RunState& state, const char* verb = "packed");

// The driver: from opening the area list to the normal end. Gives the exit code.
int drive_run(RunState& state);

// The dry run's driver: the same opening, every area read as a run would, nothing written.
int drive_dry_run(RunState& state);

// Takes the tosser's lock, waiting without limit while another program holds it, or
// until a stop signal comes.
void take_tosser_lock(RunState& state);

// The steps both drivers share. open_run: the area list, the tosser's lock, the husky
// lock, the zone and the library; false after a fatal exit, whose code is in *exit_code.
bool open_run(RunState& state, int* exit_code);
// The end of a complete run: a line for each -area mask that matched no area, then
// `summary` (may be empty), "Done!" and the log's last line. Gives the exit code: 1 when a
// mask matched nothing, else 0.
int normal_end(RunState& state, const std::string& summary = "");

}  // namespace zavik::run
