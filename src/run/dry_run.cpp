// The dry run: the opening of a run (the area list, the tosser's lock, the husky lock,
// the zone, the library), then every area that a run would pack is read and judged by the
// packing pass in its dry mode, under the base's lock, and the console says what a run
// would kill. Nothing is created, changed or removed: no packed copy, journal, lastread
// file or log; what an interrupted run left is only read.
#include <cinttypes>
#include <set>
#include <string>

#include "finish/finish.h"
#include "finish/journal.h"
#include "platform/stop_signals.h"
#include "run/run_state.h"

namespace zavik::run {

namespace {

struct Totals {
  uint64_t killed = 0;
  uint64_t messages = 0;
  uint64_t areas = 0;
};

enum class Leftover { none, skip_area, fatal };

// The journals of interrupted runs, looked at as a run would settle them: the first area
// of a directory whose journal records a pass, or the area whose replacement it records,
// would have it finished or cleared, and the areas after it find none.
class Journals {
 public:
  // What the journal beside `entry` means for it; lines as a run's, turned to "would".
  Leftover look(const arealist::AreaEntry& entry, platform::TextOut& console, std::string* fatal_message) {
    const std::string path = finish::journal_path(entry);
    if (settled_.count(path) != 0) return Leftover::none;
    finish::Journal journal;
    std::string why;
    switch (finish::read_journal(path, &journal, &why)) {
      case finish::JournalRead::missing:
        return Leftover::none;
      case finish::JournalRead::damaged:
        *fatal_message = finish::unreadable_journal_text(path, why);
        return Leftover::fatal;
      case finish::JournalRead::found:
        break;
    }
    if (finish::names_area(journal, entry)) {
      // The area's files may be half replaced: what a run would kill is not known before.
      console.print(" %s: an interrupted pack would be finished first.\n", entry.full_path.c_str());
      settled_.insert(path);
      return Leftover::skip_area;
    }
    if (journal.phase == finish::JournalPhase::pass) {
      // That area is untouched; its unfinished packed copy would go, and this area is
      // packed as usual.
      console.print(" %s: an interrupted pack would be finished first.\n", journal.area.c_str());
      settled_.insert(path);
      return Leftover::none;
    }
    console.print(" %s records the unfinished replacement of %s; area %s would be left unpacked.\n", path.c_str(),
                  journal.area.c_str(), entry.full_path.c_str());
    return Leftover::skip_area;
  }

 private:
  std::set<std::string> settled_;
};

// After the dry pass of an area: whether a run would put its packed copy in place.
bool would_replace(RunState& state) {
  const arealist::AreaEntry& entry = state.entry;
  if (state.counts.unreadable > 0) {
    state.console.print("\n %u messages of %s could not be read; area would be left unpacked.\n",
                        state.counts.unreadable, entry.full_path.c_str());
    return false;
  }
  const finish::ReplaceCheck check = finish::check_area_alone(entry);
  if (!check.ok) {
    state.console.write("\n Can't replace " + check.blocking_path + " (" + check.reason + "); area " +
                        entry.full_path + " would be left unpacked.\n");
    return false;
  }
  return true;
}

}  // namespace

int drive_dry_run(RunState& state) {
  if (int exit_code = 0; !open_run(state, &exit_code)) return exit_code;

  pack::PackSettings settings;
  settings.show_progress = false;
  settings.use_highwater_msg = state.options.use_highwater_msg;
  settings.dry_run = true;
  pack::PackChannels channels{state.console, nullptr};
  Journals journals;
  Totals totals;
  for (;;) {
    if (platform::stop_requested()) return stopped_end(state, "checked");
    arealist::ListResult next =
        arealist::next_area(*state.area_list, state.options.use_highwater_msg, &state.entry, state.console);
    if (next.kind == arealist::ListResult::end_of_list) break;
    if (next.kind == arealist::ListResult::fatal) return fatal_exit(state, next.message);
    if (!state.masks.select(state.entry)) continue;

    std::string fatal_message;
    const Leftover leftover = journals.look(state.entry, state.console, &fatal_message);
    if (leftover == Leftover::fatal) return fatal_exit(state, fatal_message);
    if (leftover == Leftover::skip_area) continue;

    pack::PackOutcome outcome = pack::pack_area(state.entry, state.library, state.run_clock, settings, channels,
                                                state.buffers, state.kills, state.counts);
    if (outcome.kind == pack::PackOutcome::fatal) return fatal_exit(state, outcome.fatal_message, &outcome.open);
    if (outcome.kind == pack::PackOutcome::stopped) {
      state.console.write("\n");  // its line had no count yet
      close_handles(outcome.open);
      return stopped_end(state, "checked");
    }
    if (outcome.kind == pack::PackOutcome::passed_over) continue;
    state.last_area = state.entry.full_path;
    if (!would_replace(state)) continue;
    totals.killed += state.counts.killed;
    totals.messages += uint64_t(state.counts.killed) + state.counts.copied;
    ++totals.areas;
  }
  if (platform::stop_requested()) return stopped_end(state, "checked");
  char summary[128];
  std::snprintf(summary, sizeof summary, " Would kill %" PRIu64 " of %" PRIu64 " messages in %" PRIu64 " areas.\n",
                totals.killed, totals.messages, totals.areas);
  return normal_end(state, summary);
}

}  // namespace zavik::run
