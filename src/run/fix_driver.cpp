// The run of zavik-fix: the tosser's lock (and, for the husky configuration, its lock)
// as zavik takes them, then every base named on the command line or every area of the
// area list is checked and repaired in turn; a stop signal ends the run between areas.
#include <string>

#include "arealist/area_masks.h"
#include "msgbase/base_at.h"
#include "platform/stop_signals.h"
#include "repair/repair_area.h"
#include "run/fix.h"
#include "run/run_state.h"

namespace zavik::run {

namespace {

struct Tally {
  unsigned sound = 0;
  unsigned repaired = 0;
  unsigned damaged = 0;
  unsigned failed = 0;

  std::string summary(bool dry_run) const {
    const unsigned areas = sound + repaired + damaged + failed;
    std::string text = "\n";
    text += std::to_string(areas) + (areas == 1 ? " area" : " areas") + " checked: " + std::to_string(sound) +
            " sound, ";
    text += dry_run ? std::to_string(damaged) + " damaged" : std::to_string(repaired) + " repaired";
    if (failed > 0) text += ", " + std::to_string(failed) + " not checked or not repaired";
    return text + ".\n";
  }
  int exit_code() const { return failed > 0 ? 1 : damaged > 0 ? 2 : 0; }
};

// Checks one area; false when the run must end.
bool fix_area(RunState& state, const FixOptions& options, const arealist::AreaEntry& entry, Tally* tally) {
  const repair::RepairSettings settings{options.dry_run};
  switch (repair::repair_area(entry, settings, state.library, state.console)) {
    case repair::RepairResult::sound:
      ++tally->sound;
      break;
    case repair::RepairResult::repaired:
      ++tally->repaired;
      break;
    case repair::RepairResult::damaged:
      ++tally->damaged;
      break;
    case repair::RepairResult::failed:
      ++tally->failed;
      break;
    case repair::RepairResult::no_base:
      state.console.print("%s: no %s there; passed over.\n", entry.full_path.c_str(),
                          repair::kind_name(entry.library_type));
      break;
    case repair::RepairResult::stop:
      ++tally->failed;
      state.last_area = entry.full_path;
      return false;
  }
  state.last_area = entry.full_path;
  return true;
}

// The bases named on the command line; false when the run must end.
bool fix_paths(RunState& state, const FixOptions& options, Tally* tally) {
  for (const std::string& given : options.paths) {
    if (platform::stop_requested()) return false;
    std::string path = given;
    uint16_t type = options.area_type;
    if (!msgbase::find_base_at(&path, &type)) {
      state.console.print("%s: no Squish base (%s.sqd), JAM base (%s.jhr) or folder area there.\n", given.c_str(),
                          given.c_str(), given.c_str());
      ++tally->failed;
      continue;
    }
    if (!fix_area(state, options, arealist::entry_at(path, type), tally)) return false;
  }
  return true;
}

// Every area of the area list that the masks choose; false when the run must end, with
// `*exit_code` set when it ended at a fatal line.
bool fix_list(RunState& state, const FixOptions& options, Tally* tally, int* exit_code) {
  for (;;) {
    if (platform::stop_requested()) return false;
    arealist::ListResult next = arealist::next_area(*state.area_list, options.list.use_highwater_msg, &state.entry,
                                                    state.console);
    if (next.kind == arealist::ListResult::end_of_list) return true;
    if (next.kind == arealist::ListResult::fatal) {
      *exit_code = fatal_exit(state, next.message);
      return false;
    }
    if (!state.masks.select(state.entry)) continue;
    if (!fix_area(state, options, state.entry, tally)) return false;
  }
}

}  // namespace

int run_fix(int argc, const char* const* argv, RunEnvironment& environment) {
  RunState state(environment);
  FixOptions options;
  std::string wrong;
  switch (scan_fix_options(argc, argv, &options, &wrong)) {
    case FixScan::help:
      print_fix_help(state.console);
      return 0;
    case FixScan::version:
      state.console.write(kVersionLine);
      return 0;
    case FixScan::wrong:
      state.console.print("zavik-fix: %s. See zavik-fix --help.\n", wrong.c_str());
      return 1;
    case FixScan::run:
      break;
  }
  platform::StopSignals stop_signals;
  state.console.write(kVersionLine);
  state.console.write(options.dry_run ? "Checking message areas; nothing is changed (dry run).\n\n"
                                      : "Checking message areas and repairing the damaged ones.\n\n");
  const char* verb = options.dry_run ? "checked" : "checked or repaired";
  Tally tally;
  int exit_code = 0;
  bool complete = false;
  if (options.paths.empty()) {
    state.options = options.list;
    state.masks = arealist::AreaMasks(options.list.area_masks);
    if (!open_run(state, &exit_code)) return exit_code;
    complete = fix_list(state, options, &tally, &exit_code);
    if (!complete && exit_code != 0) return exit_code;
  } else {
    take_tosser_lock(state);
    if (platform::stop_requested()) return stopped_end(state, verb);
    state.library.library_open(msgbase::LibrarySettings{});
    complete = fix_paths(state, options, &tally);
  }
  if (!complete && platform::stop_requested()) return stopped_end(state, verb);
  const int end = normal_end(state, tally.summary(options.dry_run));
  if (!complete) return 1;
  return tally.exit_code() != 0 ? tally.exit_code() : end;
}

}  // namespace zavik::run
