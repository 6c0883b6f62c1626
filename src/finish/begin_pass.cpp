// Before the pass of an area: what an interrupted run left in the area's directory is
// finished or cleared, then the journal records that this area's pass has begun, so that
// a run killed during the pass leaves a packed copy that the next one knows it may drop.
#include <string>
#include <utility>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/finish.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

BeginResult stop(std::string message) { return {BeginResult::fatal, std::move(message)}; }

// Finishes or clears what the journal records; `leave_area` or `fatal` when it cannot.
BeginResult settle(const arealist::AreaEntry& entry, const std::string& path, const Journal& journal,
                   platform::TextOut& console) {
  if (journal.phase == JournalPhase::pass) {
    // Whichever area of this directory it names, that area is untouched.
    discard_temp_base(journal_area(journal, entry));
    console.print(" Removed the unfinished packed copy of %s, left by an interrupted run.\n", journal.area.c_str());
    return {};
  }
  if (!names_area(journal, entry)) {
    console.print(" %s records the unfinished replacement of %s; area %s left unpacked.\n", path.c_str(),
                  journal.area.c_str(), entry.full_path.c_str());
    return {BeginResult::leave_area, ""};
  }
  const platform::Status done = is_folder_area(entry) ? resume_folder(entry, journal) : put_files_in_place(entry);
  if (!done) {
    return stop(" Can't finish the interrupted replacement of " + entry.full_path + " (" + done.message() +
                "). Its messages are in the area and in " + entry.temp_base_path() + ": look at both before" +
                " you remove " + path + ".\n");
  }
  console.print(" Finished the interrupted replacement of %s.\n", entry.full_path.c_str());
  return {};
}

}  // namespace

BeginResult begin_pass(const arealist::AreaEntry& entry, platform::TextOut& console) {
  const std::string path = journal_path(entry);
  remove_own_file(path + ".tmp");  // a journal being written when a run was killed: never in effect
  Journal journal;
  std::string why;
  switch (read_journal(path, &journal, &why)) {
    case JournalRead::missing:
      break;
    case JournalRead::damaged:
      return stop(unreadable_journal_text(path, why));
    case JournalRead::found:
      if (BeginResult settled = settle(entry, path, journal, console); settled.kind != BeginResult::ready) {
        return settled;
      }
      break;
  }
  // Only a packed copy that this pass makes may later be dropped on the journal's word.
  const msgbase::AreaFiles files = area_files(entry);
  if (files.area.base_present() && !files.packed.any_present()) {
    (void)write_journal(path, journal_of(entry, JournalPhase::pass), false);
  }
  return {};
}

}  // namespace zavik::finish
