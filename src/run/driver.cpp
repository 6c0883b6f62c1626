// The run driver: the area list, the tosser's lock, the library, the area loop and the
// normal end.
#include "finish/finish.h"
#include "finish/folder_in_place.h"
#include "platform/clock.h"
#include "run/run_state.h"

namespace zavik::run {

namespace {

// Takes the tosser's lock, waiting without limit while another program holds it.
void take_tosser_lock(RunState& state) {
  const RunEnvironment& environment = state.environment;
  state.tosser_lock = platform::NamedLock::try_take(environment.lock_path);
  if (state.tosser_lock) return;
  state.console.write("Can't create mutex semaphore /SEM32/SQUISH, waiting...\n");
  while (!state.tosser_lock) {
    platform::sleep_milliseconds(environment.lock_retry_milliseconds);
    state.tosser_lock = platform::NamedLock::try_take(environment.lock_path);
  }
}

// Takes the husky configuration's lock file, when it names one: one try, or with
// AdvisoryLock N, N tries a pause apart. Gives an empty text, or the fatal line.
std::string take_husky_lock(RunState& state) {
  const std::string& path = state.area_list->lock_file;
  if (path.empty()) return "";
  const uint32_t advisory = state.area_list->advisory_lock;
  const uint32_t tries = advisory == 0 ? 1 : advisory;
  for (uint32_t attempt = 1;; ++attempt) {
    platform::Status status;
    switch (platform::HuskyLock::try_take(path, advisory > 0, &state.husky_lock, &status)) {
      case platform::HuskyLock::Result::taken:
        return "";
      case platform::HuskyLock::Result::refused:
        return " Can't take the husky lock file " + path + ": " + status.message() + ".\n";
      case platform::HuskyLock::Result::held:
        break;
    }
    if (attempt >= tries) break;
    platform::sleep_milliseconds(state.environment.husky_lock_retry_milliseconds);
  }
  return " The husky lock file " + path + " is held by another program; nothing was packed.\n";
}

enum class AreaStep { next, fatal };

// After a packed area: renumber its lastread pointers and put the packed copy in its
// place, or, when the area cannot be replaced whole, leave it exactly as it was.
// A replacement that stops part way stays in the journal for the next run.
AreaStep finish_area(RunState& state, const pack::PackOutcome& outcome, int* exit_code) {
  const arealist::AreaEntry& entry = state.entry;
  if (state.counts.unreadable > 0) {
    // Replacing the area would delete messages that were never read.
    state.console.print("\n %u messages of %s could not be read; area left unpacked.\n", state.counts.unreadable,
                        entry.full_path.c_str());
    finish::discard_temp_base(entry);
    return AreaStep::next;
  }
  finish::ReplaceCheck check = outcome.in_place ? finish::check_in_place(entry) : finish::check_replaceable(entry);
  if (!check.ok) {
    state.console.write(finish::left_unpacked_text(entry, check));
    finish::discard_temp_base(entry);
    return AreaStep::next;
  }
  if (finish::renumber_lastread(entry, state.kills, state.console) == finish::LastreadResult::failed) {
    finish::discard_temp_base(entry);
    return AreaStep::next;
  }
  const finish::ReplaceResult replaced =
      outcome.in_place
          ? finish::replace_in_place(entry, state.kills, state.counts.high_at_start, outcome.kept_links, state.console)
          : finish::replace_base(entry, state.console);
  if (replaced == finish::ReplaceResult::disk_full) {
    *exit_code = fatal_exit(state, "\n panic: disk full?\n");
    return AreaStep::fatal;
  }
  return AreaStep::next;
}

}  // namespace

int normal_end(RunState& state, const std::string& summary) {
  const std::vector<std::string> unmatched = state.masks.unmatched();
  for (const std::string& mask : unmatched) state.console.print(" No area matched -area %s.\n", mask.c_str());
  state.console.write(summary);
  state.library.library_close();
  state.buffers.release();
  if (state.options.log_enabled) {
    state.log.log_stamp();
    state.log.write("Done!\n");
    state.log.log_close();
  }
  state.husky_lock.reset();
  state.tosser_lock.reset();
  state.console.write("Done!\n");
  return unmatched.empty() ? 0 : 1;
}

namespace {

// The husky configuration, read whole: gives an empty text, or the fatal line.
std::string open_husky_config(RunState& state) {
  const arealist::HuskyConfigChoice choice =
      arealist::choose_husky_config(state.options.fidoconfig_path, state.environment.husky_config_places);
  if (choice.path.empty()) return " Can't find the husky configuration; tried " + choice.tried + ".\n";
  arealist::ListResult opened = arealist::open_husky_config(choice.path, state.console, &*state.area_list);
  return opened.kind == arealist::ListResult::ok ? "" : opened.message;
}

}  // namespace

bool open_run(RunState& state, int* exit_code) {
  auto fail = [&](const std::string& message) {
    *exit_code = fatal_exit(state, message);
    return false;
  };
  state.area_list.emplace();
  if (state.options.use_fidoconfig) {
    if (const std::string failed = open_husky_config(state); !failed.empty()) {
      state.area_list.reset();
      return fail(failed);
    }
  } else if (!arealist::open_area_list(state.options.use_control_file, &*state.area_list)) {
    state.area_list.reset();
    return fail(" Can't open configuration file.\n");
  }

  take_tosser_lock(state);
  if (const std::string failed = take_husky_lock(state); !failed.empty()) return fail(failed);

  msgbase::LibrarySettings settings{};
  arealist::ListResult zone = arealist::read_zone(*state.area_list, &settings);
  if (zone.kind == arealist::ListResult::no_zone) {
    return fail("! End of configuration file reached without finding Address.\n");
  }
  if (zone.kind == arealist::ListResult::fatal) return fail(zone.message);

  if (state.library.library_open(settings) != 0) return fail(" Can't initialize SqAPI.\n");
  arealist::select_areas(*state.area_list, &state.masks);
  return true;
}

int drive_run(RunState& state) {
  if (int exit_code = 0; !open_run(state, &exit_code)) return exit_code;

  const pack::PackSettings pack_settings{state.options.show_progress, state.options.use_highwater_msg,
                                         state.environment.folders_in_place};
  pack::PackChannels channels{state.console, state.options.log_enabled ? &state.log : nullptr};
  for (;;) {
    arealist::ListResult next =
        arealist::next_area(*state.area_list, state.options.use_highwater_msg, &state.entry, state.console);
    if (next.kind == arealist::ListResult::end_of_list) break;
    if (next.kind == arealist::ListResult::fatal) return fatal_exit(state, next.message);
    if (!state.masks.select(state.entry)) continue;

    // An interrupted run's replacement is finished first; the journal records the pass.
    finish::BeginResult begun = finish::begin_pass(state.entry, state.console);
    if (begun.kind == finish::BeginResult::fatal) return fatal_exit(state, begun.fatal_message);
    if (begun.kind == finish::BeginResult::leave_area) continue;

    pack::PackOutcome outcome = pack::pack_area(state.entry, state.library, state.run_clock, pack_settings,
                                                channels, state.buffers, state.kills, state.counts);
    if (outcome.kind == pack::PackOutcome::fatal) {
      const int exit_code = fatal_exit(state, outcome.fatal_message, &outcome.open);
      // The area is as it was; its unfinished packed copy would only stop the next run.
      if (outcome.temp_base_created) {
        finish::discard_temp_base(state.entry);
      } else {
        finish::end_pass(state.entry);
      }
      return exit_code;
    }
    if (outcome.kind == pack::PackOutcome::passed_over) {
      finish::end_pass(state.entry);
      continue;
    }

    int exit_code = 0;
    if (finish_area(state, outcome, &exit_code) == AreaStep::fatal) return exit_code;
  }
  return normal_end(state);
}

}  // namespace zavik::run
