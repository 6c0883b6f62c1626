// The run driver: the area list, the tosser's lock, the library, the area loop and the
// normal end.
#include <utility>
#include <vector>

#include "finish/batch.h"
#include "finish/finish.h"
#include "finish/folder_in_place.h"
#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/stop_signals.h"
#include "run/pass_again.h"
#include "run/run_state.h"

namespace zavik::run {

void take_tosser_lock(RunState& state) {
  const RunEnvironment& environment = state.environment;
  state.tosser_lock = platform::NamedLock::try_take(environment.lock_path);
  if (state.tosser_lock) return;
  state.console.write("Can't create mutex semaphore /SEM32/SQUISH, waiting...\n");
  while (!state.tosser_lock && !platform::stop_requested()) {
    platform::sleep_milliseconds(environment.lock_retry_milliseconds);
    state.tosser_lock = platform::NamedLock::try_take(environment.lock_path);
  }
}

namespace {

// Takes the husky configuration's lock file, when it names one: one try, or with
// AdvisoryLock N, N tries a pause apart. Gives an empty text, or the fatal line; an empty
// one too when a stop signal came during a pause.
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
    if (platform::stop_requested()) return "";
  }
  return " The husky lock file " + path + " is held by another program; nothing was packed.\n";
}

enum class AreaStep { next, fatal };

// What the area's base is on the disk, whichever way its entry spells the path (a name
// split differently between directory and base, a link on the way): the id of its
// folder, or of its data file. False when there is none.
bool base_id(const arealist::AreaEntry& entry, platform::FileId* id) {
  return platform::file_id(msgbase::data_file_path(entry.library_type, entry.full_path), id);
}

// The areas of one run whose replacements are made durable together, and what earlier runs
// left in each directory the run has visited.
struct Night {
  finish::ReplacementBatch batch;
  struct Directory {
    platform::FileId id;
    finish::Leftovers left;
  };
  std::vector<Directory> visited;
};

// After a packed area: the checks that may leave it exactly as it was, the renumbering of
// its lastread pointers, and its replacement staged in the batch.
AreaStep finish_area(RunState& state, Night& night, const platform::FileId& directory,
                     const platform::FileId& base, const msgbase::AreaFiles& files, const pack::PackOutcome& outcome, int* exit_code) {
  const arealist::AreaEntry& entry = state.entry;
  if (state.counts.unreadable > 0) {
    // Replacing the area would delete messages that were never read.
    state.console.print("\n %u messages of %s could not be read; area left unpacked.\n", state.counts.unreadable,
                        entry.full_path.c_str());
    finish::discard_temp_base(entry, files);
    return AreaStep::next;
  }
  finish::FolderStamps checked;  // what the check found of a folder's messages, for its plan
  finish::ReplaceCheck check =
      outcome.in_place ? finish::check_in_place(entry, files, &checked) : finish::check_replaceable(entry, files);
  if (!check.ok) {
    state.console.write(finish::left_unpacked_text(entry, check));
    finish::discard_temp_base(entry, files);
    return AreaStep::next;
  }
  if (finish::renumber_lastread(entry, files, state.kills, state.console) == finish::LastreadResult::failed) {
    finish::discard_temp_base(entry, files);
    return AreaStep::next;
  }
  finish::StagedReplacement staged;
  const finish::ReplaceResult ready =
      outcome.in_place ? finish::stage_in_place(entry, files, state.kills, state.counts.high_at_start,
                                                outcome.kept_links, &staged, state.console, &checked)
                       : finish::stage_replacement(entry, files, &staged, state.console);
  if (ready == finish::ReplaceResult::disk_full) {
    night.batch.commit(state.console);  // the areas before it are packed
    *exit_code = fatal_exit(state, "\n panic: disk full?\n");
    return AreaStep::fatal;
  }
  night.batch.add(std::move(staged), directory, base);
  return AreaStep::next;
}

enum class Flush { made, left_running };

// Commits the batch; false when the run must end (a line says why).
bool commit(RunState& state, Night& night, int* exit_code, Flush last_flush = Flush::made) {
  const finish::ReplaceResult result = last_flush == Flush::left_running
                                           ? night.batch.commit_leaving_last_flush(state.console)
                                           : night.batch.commit(state.console);
  if (result != finish::ReplaceResult::disk_full) return true;
  *exit_code = fatal_exit(state, "\n panic: disk full?\n");
  return false;
}

// Room for the area's packed copy on top of what it may take itself: the journal, the
// file system's own.
constexpr uint64_t kRoomToSpare = uint64_t(1) << 20;

// Before the pass: when the packed copy might not fit in the free room while the batch
// holds areas on the same file system, the batch is committed first, which frees their
// old files (a night that fits one area at a time fits so), and `*committed` is set. False
// when the run must end.
bool make_room(RunState& state, Night& night, const platform::FileId& directory, const msgbase::AreaFiles& files,
               const pack::PackSettings& settings, bool* committed, int* exit_code) {
  if (!night.batch.holds_on(directory.device)) return true;
  uint64_t free = 0;
  if (!platform::free_room(state.entry.directory, &free)) return true;
  if (pack::room_for_packed_copy(state.entry, files, settings) + kRoomToSpare <= free) return true;
  *committed = true;
  return commit(state, night, exit_code);
}

// The pass of an area. When it could not write its packed copy while the batch held areas
// on the same file system (the disk filled after all), their replacements are committed,
// which frees their old files, and the pass is made again, once, from the start: the console
// and the log then show what one pass shows. `*ended`: the commit failed and the run ended.
pack::PackOutcome pack_making_room(RunState& state, Night& night, const platform::FileId& directory,
                                   const msgbase::AreaFiles& files, const pack::PackSettings& settings,
                                   bool* ended, int* exit_code) {
  PassAgainOut console(state.console, nullptr);
  PassAgainOut log(state.log, &state.log);
  pack::PackChannels channels{console, state.options.log_enabled ? &log : nullptr};
  // Both goes judge by the same cutoff, whatever the clock says by the second.
  const platform::DateTime clock = state.run_clock;
  pack::PackOutcome outcome = pack::pack_area(state.entry, files, state.library, clock, settings, channels,
                                              state.buffers, state.kills, state.counts);
  if (outcome.kind != pack::PackOutcome::fatal || !outcome.copy_unwritten || !night.batch.holds_on(directory.device)) {
    return outcome;
  }
  close_handles(outcome.open);
  if (outcome.temp_base_created) finish::discard_temp_base(state.entry, files);
  if (!commit(state, night, exit_code)) {
    *ended = true;
    return outcome;
  }
  night.batch.mark(state.entry, files);
  console.again();
  log.again();
  return pack::pack_area(state.entry, files, state.library, clock, settings, channels, state.buffers, state.kills,
                         state.counts);
}

// What earlier runs left in the area's directory, settled at the run's first area there.
finish::BeginResult settle(RunState& state, Night& night, const platform::FileId& directory,
                           finish::Leftovers** left) {
  for (Night::Directory& visited : night.visited) {
    if (visited.id == directory) {
      *left = &visited.left;
      return {};
    }
  }
  Night::Directory added{directory, {}};
  finish::BeginResult settled = finish::settle_directory(state.entry, &added.left, state.console);
  night.visited.push_back(std::move(added));
  *left = &night.visited.back().left;
  return settled;
}

// The run's last write: the going of its journals made durable, while it holds its locks.
// False when the run must end with the line that says what failed.
bool retire_journals(RunState& state, Night& night, int* exit_code) {
  if (platform::Status synced = night.batch.clean_up(); !synced) {
    *exit_code = fatal_exit(state, "\n Can't make the removal of the journals safe on the disk: " + synced.message() +
                                       ".\n");
    return false;
  }
  return true;
}

// The safe points of a stop signal: before the next area, and where it ended a pass
// (`stopped`). The stopped area goes back to as it was, the areas staged before it are
// committed, and the run ends. False when no stop was asked.
bool stop_here(RunState& state, Night& night, pack::PackOutcome* stopped, int* exit_code) {
  if (!platform::stop_requested()) return false;
  if (stopped != nullptr) {
    // Its line had no count yet.
    state.console.write("\n");
    if (state.options.log_enabled) state.log.write("\n");
    close_handles(stopped->open);
    if (stopped->temp_base_created) {
      finish::discard_temp_base(state.entry);
    } else {
      finish::end_pass(state.entry);
    }
  }
  if (commit(state, night, exit_code) && retire_journals(state, night, exit_code)) *exit_code = stopped_end(state);
  return true;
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

  // A sysop may give up waiting for a lock with Ctrl-C.
  take_tosser_lock(state);
  const std::string husky_failed = platform::stop_requested() ? "" : take_husky_lock(state);
  if (platform::stop_requested()) {
    *exit_code = stopped_end(state);
    return false;
  }
  if (!husky_failed.empty()) return fail(husky_failed);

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
  Night night;
  int exit_code = 0;
  for (;;) {
    if (stop_here(state, night, nullptr, &exit_code)) return exit_code;
    arealist::ListResult next =
        arealist::next_area(*state.area_list, state.options.use_highwater_msg, &state.entry, state.console);
    if (next.kind == arealist::ListResult::end_of_list) break;
    if (next.kind == arealist::ListResult::fatal) {
      if (!commit(state, night, &exit_code)) return exit_code;
      return fatal_exit(state, next.message);
    }
    if (!state.masks.select(state.entry)) continue;

    // A base already in the batch is packed again only after its replacement; a full
    // batch is committed before another area joins, its last flush left to run beside
    // the next passes.
    platform::FileId directory, base;
    const bool directory_there = platform::file_id(state.entry.directory, &directory);
    bool base_found = base_id(state.entry, &base);
    if (base_found && night.batch.holds(base)) {
      if (!commit(state, night, &exit_code)) return exit_code;
      base_found = base_id(state.entry, &base);  // the base itself may have been replaced
    } else if (!night.batch.has_room()) {
      if (!commit(state, night, &exit_code, Flush::left_running)) return exit_code;
    }
    if (directory_there) {
      // An interrupted run's replacement is finished first; the journal records the pass.
      finish::Leftovers* left = nullptr;
      finish::BeginResult begun = settle(state, night, directory, &left);
      if (begun.kind == finish::BeginResult::ready) begun = finish::settle_area(state.entry, left, state.console);
      if (begun.kind == finish::BeginResult::fatal) {
        if (!commit(state, night, &exit_code)) return exit_code;
        return fatal_exit(state, begun.fatal_message);
      }
      if (begun.kind == finish::BeginResult::leave_area) {
        state.last_area = state.entry.full_path;
        continue;
      }
      state.entry.packed_copy_slot = night.batch.free_slot(directory);
    }
    // The area's files and its packed copy's, looked up once for the pass and the steps
    // after it.
    msgbase::AreaFiles files = pack::files_of(state.entry);
    if (directory_there) {
      bool committed = false;
      if (!make_room(state, night, directory, files, pack_settings, &committed, &exit_code)) return exit_code;
      if (committed) {
        // The slots are free again.
        state.entry.packed_copy_slot = night.batch.free_slot(directory);
        files = pack::files_of(state.entry);
      }
      const bool folder_found = base_found && msgbase::is_folder_type(state.entry.library_type);
      night.batch.mark(state.entry, files, &directory, folder_found ? &base : nullptr);
    }

    bool ended = false;
    pack::PackOutcome outcome =
        pack_making_room(state, night, directory, files, pack_settings, &ended, &exit_code);
    if (ended) return exit_code;
    if (outcome.kind == pack::PackOutcome::fatal) {
      exit_code = fatal_exit(state, outcome.fatal_message, &outcome.open);
      // The area is as it was; its unfinished packed copy would only stop the next run.
      if (outcome.temp_base_created) {
        finish::discard_temp_base(state.entry, files);
      } else {
        finish::end_pass(state.entry);
      }
      night.batch.commit(state.console);  // the areas before it are packed
      return exit_code;
    }
    if (outcome.kind == pack::PackOutcome::stopped && stop_here(state, night, &outcome, &exit_code)) return exit_code;
    if (outcome.kind == pack::PackOutcome::passed_over) {
      finish::end_pass(state.entry);
      continue;
    }
    state.last_area = state.entry.full_path;
    if (outcome.kind == pack::PackOutcome::unchanged) {
      // Nothing to put in place: the area stays as it is.
      finish::leave_unchanged(state.entry, files, outcome.in_place, state.console, outcome.files_writable);
      continue;
    }
    if (finish_area(state, night, directory, base, files, outcome, &exit_code) == AreaStep::fatal) return exit_code;
  }
  if (!commit(state, night, &exit_code)) return exit_code;
  // A signal during the last commit let it finish; the run still says it was stopped.
  if (stop_here(state, night, nullptr, &exit_code)) return exit_code;
  if (!retire_journals(state, night, &exit_code)) return exit_code;
  return normal_end(state);
}

}  // namespace zavik::run
