// Before the pass of an area: what an interrupted run left in the area's directory is
// finished or cleared, then the journal records that this area's pass has begun, so that
// a run killed during the pass leaves a packed copy that the next one knows it may drop.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "finish/area_files.h"
#include "finish/batch.h"
#include "finish/durable_files.h"
#include "finish/finish.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

BeginResult stop(std::string message) { return {BeginResult::fatal, std::move(message)}; }

// The entry of slot `slot` in the directory of `neighbour`, for an area of another kind.
arealist::AreaEntry slot_entry(const arealist::AreaEntry& neighbour, unsigned slot, uint16_t area_type) {
  arealist::AreaEntry entry;
  entry.directory = neighbour.directory;
  entry.library_type = area_type;
  entry.packed_copy_slot = slot;
  return entry;
}

// A journal whose bytes never reached the disk: a power cut took the write of a pass's
// journal (written without a flush by earlier versions, and when a replacement steps back)
// and left its name. Every other journal is on the disk before it comes into effect.
bool lost_bytes(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

constexpr uint16_t kEveryKind[] = {msgbase::AREA_SQUISH, msgbase::AREA_JAM, msgbase::AREA_MSGDIR};

// The packed copy of every kind of base under the names of one slot ("tempbaseN").
std::vector<msgbase::BaseFiles> every_kind_of_copy(const std::string& temp_path) {
  std::vector<msgbase::BaseFiles> copies;
  for (uint16_t type : kEveryKind) {
    copies.push_back(msgbase::BaseFiles::find(type, temp_path));
  }
  return copies;
}

// Anything stands under the copy's names, its lastread file included.
bool anything_under(const msgbase::BaseFiles& packed) {
  return packed.any_present() || platform::path_exists(packed.lastread().path);
}

// The slot's pass was unfinished and no journal says of which area: whatever stands
// under its packed copy's names, of any kind, is an unfinished copy and goes.
void clear_unfinished_slot(const arealist::AreaEntry& neighbour, unsigned slot, platform::TextOut& console) {
  const arealist::AreaEntry any = slot_entry(neighbour, slot, msgbase::AREA_SQUISH);
  bool found = false;
  for (const msgbase::BaseFiles& packed : every_kind_of_copy(any.temp_base_path())) {
    found = found || anything_under(packed);
    remove_packed_copy(packed);
  }
  if (found) {
    console.print(" Removed the unfinished packed copy %s, left by an interrupted run.\n",
                  any.temp_base_path().c_str());
  }
}

// How the journal's area stands against it (see Standing).
Standing stand_against(const arealist::AreaEntry& owner, const Journal& journal) {
  return is_folder_area(owner) ? stand_folder(owner, journal) : stand_files(owner, journal);
}

// A replacement that never began, of an area that changed since: its packed copy goes,
// with the line that says why; the area is packed afresh when its turn comes.
void drop_stale_replacement(const arealist::AreaEntry& owner, const Journal& journal, platform::TextOut& console) {
  // Back to the journal of a pass first, which lets the packed copy go at any moment.
  if (!write_journal(journal_path(owner), journal_of(owner, JournalPhase::pass), false)) return;
  discard_temp_base(owner);
  console.print(" Removed the packed copy of %s that %s records: the area changed after an interrupted run packed"
                " it.\n",
                journal.area.c_str(), journal_path(owner).c_str());
}

}  // namespace

BeginResult settle_directory(const arealist::AreaEntry& entry, Leftovers* left, platform::TextOut& console) {
  for (unsigned slot = 0; slot < ReplacementBatch::kSlots; ++slot) {
    const arealist::AreaEntry at_slot = slot_entry(entry, slot, entry.library_type);
    const std::string path = journal_path(at_slot);
    const std::string pending = pending_journal_path(path);
    Journal journal;
    std::string why;
    switch (read_journal(path, &journal, &why)) {
      case JournalRead::missing:
        // The slot's file out of effect: what stands beside it is an unfinished pass's.
        if (platform::path_exists(pending)) {
          clear_unfinished_slot(entry, slot, console);
          remove_own_file(pending);
        }
        continue;
      case JournalRead::damaged:
        if (lost_bytes(path)) {
          clear_unfinished_slot(entry, slot, console);
          remove_own_file(pending);
          (void)remove_journal(path);
          continue;
        }
        return stop(unreadable_journal_text(path, why));
      case JournalRead::found:
        break;
    }
    remove_own_file(pending);  // a journal being written when a run stopped: never in effect
    if (journal.phase == JournalPhase::pass) {
      // Whichever area of this directory it names, that area is untouched.
      arealist::AreaEntry owner = journal_area(journal, at_slot);
      owner.packed_copy_slot = slot;
      discard_temp_base(owner);
      console.print(" Removed the unfinished packed copy of %s, left by an interrupted run.\n", journal.area.c_str());
      continue;
    }
    arealist::AreaEntry owner = journal_area(journal, at_slot);
    owner.packed_copy_slot = slot;
    if (stand_against(owner, journal).kind == Standing::stale) {
      // Settled now, so that the other areas of the directory need not wait for its area.
      drop_stale_replacement(owner, journal, console);
      continue;
    }
    if (!msgbase::is_folder_type(journal.area_type)) {
      // Every file already in the area's place (only the journal's removal was lost): done
      // now, for the same reason.
      const msgbase::AreaFiles files = area_files(owner);
      if (!files.packed.any_present() && !platform::path_exists(files.lastread_temp)) {
        (void)remove_journal(path);
        console.print(" Finished the interrupted replacement of %s.\n", journal.area.c_str());
        continue;
      }
    }
    left->replacements.emplace_back(slot, std::move(journal));
  }
  return {};
}

BeginResult settle_area(const arealist::AreaEntry& entry, Leftovers* left, platform::TextOut& console) {
  for (auto it = left->replacements.begin(); it != left->replacements.end(); ++it) {
    if (!names_area(it->second, entry)) continue;
    arealist::AreaEntry at_slot = entry;
    at_slot.packed_copy_slot = it->first;
    const Standing standing = stand_against(at_slot, it->second);
    if (standing.kind == Standing::stale) {
      drop_stale_replacement(at_slot, it->second, console);
      left->replacements.erase(it);
      break;
    }
    if (standing.kind == Standing::blocked) {
      // Kept as it is, journal and packed copy too: finishing would touch a file that the
      // journal does not know.
      console.print(" %s records the interrupted replacement of %s, but %s is not as it left it; area left"
                    " unpacked: look at the area and at %s.\n",
                    journal_path(at_slot).c_str(), entry.full_path.c_str(), standing.what.c_str(),
                    at_slot.temp_base_path().c_str());
      return {BeginResult::leave_area, ""};
    }
    const platform::Status done =
        is_folder_area(at_slot) ? resume_folder(at_slot, it->second) : put_files_in_place(at_slot);
    if (!done) {
      return stop(" Can't finish the interrupted replacement of " + entry.full_path + " (" + done.message() +
                  "). Its messages are in the area and in " + at_slot.temp_base_path() + ": look at both before" +
                  " you remove " + journal_path(at_slot) + ".\n");
    }
    console.print(" Finished the interrupted replacement of %s.\n", entry.full_path.c_str());
    left->replacements.erase(it);
    break;
  }
  if (!left->replacements.empty()) {
    const auto& [slot, journal] = left->replacements.front();
    arealist::AreaEntry at_slot = entry;
    at_slot.packed_copy_slot = slot;
    console.print(" %s records the unfinished replacement of %s; area %s left unpacked.\n",
                  journal_path(at_slot).c_str(), journal.area.c_str(), entry.full_path.c_str());
    return {BeginResult::leave_area, ""};
  }
  return {};
}

bool mark_pass(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files) {
  const std::string pending = pending_journal_path(journal_path(entry));
  if (!files.area.base_present()) return false;
  if (platform::path_exists(pending)) {
    // The slot's file from an earlier area of this run vouches for what stands under the
    // slot's names: never for something this run did not make.
    if (!files.packed.any_present()) return true;
    remove_own_file(pending);
    return false;
  }
  // A new mark only where nothing of any kind stands under the slot's names.
  for (uint16_t type : kEveryKind) {
    if (msgbase::any_name_taken(type, entry.temp_base_path())) return false;
  }
  return bool(mark_slot(journal_path(entry)));
}

BeginResult begin_pass(const arealist::AreaEntry& entry, platform::TextOut& console) {
  Leftovers left;
  if (BeginResult settled = settle_directory(entry, &left, console); settled.kind != BeginResult::ready) {
    return settled;
  }
  if (BeginResult settled = settle_area(entry, &left, console); settled.kind != BeginResult::ready) return settled;
  (void)mark_pass(entry, area_files(entry));
  return {};
}

}  // namespace zavik::finish
