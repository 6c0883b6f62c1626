// The packing pass of one area, from its cutoff to the closing of both bases: opens the
// source and the temporary base (none for a folder area packed in place), carries the
// high-water mark over and reports the counts. A dry run opens no temporary base either.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "pack/link_map.h"
#include "pack/pack_state.h"
#include "msgbase/base_files.h"
#include "msgbase/folder/folder_scan.h"
#include "platform/file_ops.h"

namespace zavik::pack {

namespace {

constexpr const char* kNoCutoff = "no age limit";
constexpr const char* kTempBaseFailed =
    "\n Error occured while creating temporary message                           base.\n";

// A fatal (or stopped) outcome that takes over everything still open.
PackOutcome fatal_outcome(PackState& state) {
  PackOutcome outcome;
  outcome.kind = state.stopped ? PackOutcome::stopped : PackOutcome::fatal;
  outcome.fatal_message = std::move(state.fatal_message);
  outcome.open.new_message = std::move(state.new_message);
  outcome.open.source_message = std::move(state.source_message);
  outcome.open.temp_area = std::move(state.temp_area);
  outcome.open.source_area = std::move(state.source_area);
  outcome.temp_base_created = state.temp_base_created;
  outcome.copy_unwritten = state.copy_unwritten;
  return outcome;
}

// The mark that stays as far from the highest message number of the packed copy as the
// source's mark was from its own; a mark below the copy's first message becomes 0, one
// above the source's highest stays above by the same amount (at most 4294967295).
uint32_t carried_high_water(uint32_t source_high, uint32_t source_mark, uint32_t new_high) {
  if (source_mark >= source_high) {
    const uint64_t mark = uint64_t(new_high) + (source_mark - source_high);
    return mark > UINT32_MAX ? UINT32_MAX : uint32_t(mark);
  }
  const uint32_t distance = source_high - source_mark;
  return distance > new_high ? 0 : new_high - distance;
}

std::string temp_base_failure(const arealist::AreaEntry& entry, const msgbase::BaseFiles& packed, uint16_t error) {
  std::string message = kTempBaseFailed;
  if (error != msgbase::ERR_BASE_EXISTS) return message;
  if (const std::string in_the_way = packed.name_in_the_way(); !in_the_way.empty()) {
    const char* kind = packed.is_folder() ? "folder" : "file";
    message += " " + in_the_way + " is a link or no " + kind +
               "; the packed copy is never written through it. Move it away before packing again.\n";
    return message;
  }
  message += ' ';
  message += entry.temp_base_path();
  message +=
      " already holds messages, left by an interrupted run: it may hold the only copy"
      " of an area. Look at it and move it away before packing again (see README).\n";
  return message;
}

// The cutoff date as the area's console and log lines show it. An area purged by its
// count limit alone has none.
std::string cutoff_text(const arealist::AreaEntry& entry, const CutoffStamp& cutoff) {
  if (!entry.age_limit) return kNoCutoff;
  return std::to_string(cutoff.day) + "." + std::to_string(cutoff.month) + "." + std::to_string(cutoff.year);
}

// Named as a run of this area alone names it: the slot that a run of many areas gave the
// packed copy changes nothing the console says, and the copy is removed before the run ends.
std::string temp_base_unwritable(const arealist::AreaEntry& entry) {
  return " Can't write temporary message base " + msgbase::packed_copy_path(entry.directory) + ".\n";
}

// Creates the packed copy ("tempbase") beside the area, with the settings it takes over
// from the source. False, with fatal_message set, when it cannot be created.
bool open_packed_copy(PackState& state, AreaOpener& opener) {
  const msgbase::BaseFiles& packed = state.files.packed;
  const bool temp_names_taken = packed.any_present();
  state.temp_area = opener.area_open(packed, msgbase::OPEN_CREATE, state.entry.library_type);
  if (!state.temp_area) {
    const uint16_t error = opener.library_error();
    state.fatal_message = temp_base_failure(state.entry, packed, error);
    state.copy_unwritten = error != msgbase::ERR_BASE_EXISTS;
    // A creation that failed part way (on a full disk) can leave new, empty files behind.
    // They are this pass's own and go with the fatal exit, or they would stop the next run.
    state.temp_base_created = !temp_names_taken && packed.any_present();
    return false;
  }
  state.temp_base_created = true;
  // The packed Squish base keeps the tosser's purge settings of the source's header.
  state.temp_area->copy_base_settings(*state.source_area);
  state.temp_area->area_lock();
  return true;
}

// A pack of the area just walked would write back exactly what it holds: nothing was
// dropped and no number was missing, the area is in the form a pack writes (a folder: one
// packed in place, whose files keep their names), the lastread file would be renumbered
// into the same bytes, and no stale temporary lastread file waits to be replaced.
bool changes_nothing(const PackState& state) {
  if (state.kills.count() != 0 || state.counts.unreadable != 0) return false;
  if (first_message_number(state.entry, state.settings) != 1 || !state.source_area->in_packed_form()) return false;
  const msgbase::AreaFiles& files = state.files;
  if (files.area.is_folder()) {
    if (!state.in_place) return false;
    for (const msgbase::BaseFiles::FolderName& listed : files.area.folder_names()) {
      if (listed.name == msgbase::kFolderLastreadTemp) return false;
    }
  } else if (files.packed.lastread().present) {
    return false;
  }
  return msgbase::lastread_kept_as_it_is(files.area);
}

}  // namespace

bool can_pack_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                       const PackSettings& settings) {
  if (!msgbase::is_folder_type(entry.library_type) || settings.use_highwater_msg) return false;
  if (files.packed.any_present() || !files.area.listed()) return false;
  // The journal goes beside the area, as the packed copy would.
  const std::string directory = entry.directory.empty() ? "." : entry.directory;
  if (::access(directory.c_str(), W_OK | X_OK) != 0 || !platform::same_file_system(entry.full_path, directory)) {
    return false;
  }
  // A packed copy spells every file's extension alike; files spelt in more than one way
  // would need renames that differ only in case, which not every file system can do.
  int spelling = -1;
  for (const msgbase::BaseFiles::FolderName& listed : files.area.folder_names()) {
    uint32_t number = 0;
    uint8_t spelt = 0;
    if (!listed.regular || listed.name.size() >= msgbase::kMessageNameSize ||
        !msgbase::parse_message_name(listed.name.c_str(), &number, &spelt)) {
      continue;
    }
    if (spelling != -1 && spelt != spelling) return false;
    spelling = spelt;
  }
  return true;
}

PackOutcome pack_area(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, AreaOpener& opener,
                      const platform::DateTime& run_clock, const PackSettings& settings, PackChannels& channels,
                      MessageBuffers& buffers, KillList& kills, PackCounts& counts) {
  PackState state(entry, files, settings, channels, buffers, kills, counts);
  state.cutoff = compute_cutoff(entry.purge_days, run_clock);
  const CutoffStamp& cutoff = state.cutoff;

  state.source_area = opener.area_open(files.area, msgbase::OPEN_EXISTING, entry.library_type);
  if (!state.source_area) {
    const uint16_t error = opener.library_error();
    if (error == msgbase::ERR_NOMEM) {
      state.fatal_message = " Not enough free memory to open message base.\n";
      return fatal_outcome(state);
    }
    if (error == msgbase::ERR_DAMAGED) {
      // The line of old, and what a Linux system runs.
      state.fatal_message = " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix " + entry.full_path + "\n";
      return fatal_outcome(state);
    }
    return PackOutcome{};  // passed over, without a word
  }

  const std::string cutoff_shown = cutoff_text(entry, cutoff);
  if (channels.log != nullptr) {
    channels.log->stamp();
    channels.log->print("< %s", cutoff_shown.c_str());
    channels.log->print(" %s", entry.full_path.c_str());
  }
  channels.console.print(" < %s  %s: %s  ", cutoff_shown.c_str(), settings.dry_run ? "Checking" : "Packing",
                         entry.full_path.c_str());
  state.source_area->area_lock();

  // A dry run, like a pack in place, makes no packed copy. A base that may be in the form
  // a pack writes gets its packed copy only once the walk of its headers shows that a pack
  // changes something.
  state.in_place = !settings.dry_run && settings.folders_in_place && can_pack_in_place(entry, files, settings);
  const bool copying = !state.in_place && !settings.dry_run;
  const bool copy_later = copying && state.source_area->may_be_in_packed_form();
  if (copying && !copy_later && !open_packed_copy(state, opener)) return fatal_outcome(state);

  const uint32_t source_mark = state.source_area->get_high_water();
  const uint32_t source_high = state.source_area->high_message();

  counts = PackCounts{};
  if (!walk_messages(state)) return fatal_outcome(state);
  const bool unchanged = !settings.dry_run && !state.temp_area && changes_nothing(state);
  if (unchanged) {
    counts.copied = state.survivors;
  } else if (copying) {
    if (!state.temp_area && !open_packed_copy(state, opener)) return fatal_outcome(state);
    state.temp_area->expect_copies(state.survivors, state.survivor_control_bytes, state.survivor_text_bytes);
    // The walk is done: the copies read each text once more, and the old files go with
    // the replacement.
    state.source_area->copies_read_once();
    if (!copy_survivors(state)) return fatal_outcome(state);
  }
  counts.killed = counts.high_at_start - counts.copied - counts.gaps;

  // The copies were written with their reply links renumbered, but for those whose new
  // base follows their chains of replies through the source itself.
  if (state.links_at_close) {
    const LinkMap links(kills, first_message_number(entry, settings), counts.high_at_start);
    if (state.temp_area->renumber_links(links, *state.source_area) != 0) {
      state.fatal_message = temp_base_unwritable(entry);
      state.copy_unwritten = true;
      return fatal_outcome(state);
    }
  }
  // A packed copy without its mark would let the tosser's scanner send the whole area out
  // again: it may not take the area's place.
  if (state.temp_area &&
      state.temp_area->set_high_water(carried_high_water(source_high, source_mark, state.temp_area->high_message())) !=
          0) {
    state.fatal_message = temp_base_unwritable(entry);
    state.copy_unwritten = true;
    return fatal_outcome(state);
  }

  if (channels.log != nullptr) channels.log->print(" %u messages killed\n", counts.killed);
  if (settings.dry_run) {
    channels.console.print("%u of %u messages would be killed\n", counts.killed, counts.killed + counts.copied);
  } else if (settings.show_progress) {
    channels.console.print("/%u\n", counts.copied);
  } else {
    channels.console.print("%u messages killed\n", counts.killed);
  }

  if (state.temp_area) state.temp_area->area_unlock();
  state.source_area->area_unlock();
  // Closing the temporary base writes its header and index; a base that could not be
  // finished must not take the area's place.
  int temp_closed = 0;
  if (state.temp_area) {
    temp_closed = state.temp_area->area_close();
    state.temp_area.reset();
  }
  const bool files_writable = unchanged && state.source_area->message_files_writable();
  state.source_area->area_close();
  state.source_area.reset();
  if (temp_closed != 0) {
    state.fatal_message = temp_base_unwritable(entry);
    state.copy_unwritten = true;
    return fatal_outcome(state);
  }

  PackOutcome outcome;
  outcome.kind = unchanged ? PackOutcome::unchanged : PackOutcome::packed;
  outcome.in_place = state.in_place;
  outcome.files_writable = files_writable;
  outcome.kept_links = std::move(state.kept_links);
  return outcome;
}

}  // namespace zavik::pack
