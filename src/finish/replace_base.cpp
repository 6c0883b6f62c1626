// Putting the packed copy of an area in the area's place, and the steps both kinds share.
#include <utility>

#include "finish/area_files.h"
#include "finish/batch.h"
#include "finish/finish.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/file_ops.h"

namespace zavik::finish {

ReplaceResult stage_replacement(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                StagedReplacement* staged, platform::TextOut& console) {
  return is_folder_area(entry) ? stage_folder_copy(entry, files, staged, console)
                               : stage_files(entry, files, staged, console);
}

ReplaceResult replace_base(const arealist::AreaEntry& entry, platform::TextOut& console) {
  StagedReplacement staged;
  if (ReplaceResult ready = stage_replacement(entry, area_files(entry), &staged, console);
      ready != ReplaceResult::replaced) {
    return ready;
  }
  ReplacementBatch batch;
  batch.add(std::move(staged));
  return batch.commit(console);
}

platform::Status rename_if_there(const std::string& from, const std::string& to) {
  if (!platform::is_regular_file(from)) return platform::Status::ok();
  return platform::replace_file(from, to);
}

bool put_lastread_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& area,
                           platform::TextOut& console) {
  const LastreadFiles files = lastread_files(area);
  if (rename_if_there(files.temp_path, files.path)) return true;
  console.print("\nCan't rename %s to %s.\n", files.temp_path.c_str(), files.path.c_str());
  console.print(" Area %s left unpacked.\n", entry.full_path.c_str());
  // Back to the state of the pass, whose packed copy may go. Should even that fail, the
  // journal stays and the next run finishes the replacement instead.
  if (write_journal(journal_path(entry), journal_of(entry, JournalPhase::pass), false)) {
    discard_temp_base(entry, area);
  }
  return false;
}

ReplaceResult stop_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                             platform::TextOut& console) {
  console.print("\n Replacing %s stopped: %s.\n", entry.full_path.c_str(), why.message().c_str());
  return ReplaceResult::disk_full;
}

ReplaceResult stop_before_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                                    platform::TextOut& console) {
  const ReplaceResult result = stop_replacing(entry, why, console);
  discard_temp_base(entry);
  return result;
}

}  // namespace zavik::finish
