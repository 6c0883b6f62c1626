// Replacement of a base kept in files beside each other (Squish, JAM): each file of the
// packed copy and the renumbered lastread file take the places of the area's. All are
// given the old files' attributes and made safe on the disk, then the journal records that
// they are ready; each is then renamed into place under the name the area's file had. A
// run killed among the renames leaves the journal, and the next run renames the ones
// still under their temporary names.
#include <sys/stat.h>

#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/file_ops.h"

namespace zavik::finish {

platform::Status rename_packed_files(const msgbase::AreaFiles& files) {
  const LastreadFiles lastread = lastread_files(files);
  const std::vector<msgbase::BaseFile>& olds = files.area.message_files();
  const std::vector<msgbase::BaseFile>& news = files.packed.message_files();
  // The files go in their order, the index last, so a new file whose later companion is
  // missing means that someone took that one away: renaming would mix two bases.
  for (size_t i = 0; i < news.size(); ++i) {
    if (!platform::is_regular_file(news[i].path)) continue;
    for (size_t later = i + 1; later < news.size(); ++later) {
      if (!platform::is_regular_file(news[later].path)) {
        return platform::Status::error(0, news[later].path + " is missing");
      }
    }
    break;
  }
  // The lastread file first (a live run has put it in place already), then the others.
  if (platform::Status moved = rename_if_there(lastread.temp_path, lastread.path); !moved) return moved;
  for (size_t i = 0; i < news.size(); ++i) {
    if (platform::Status moved = rename_if_there(news[i].path, olds[i].path); !moved) return moved;
  }
  return platform::Status::ok();
}

platform::Status put_files_in_place(const arealist::AreaEntry& entry) {
  if (platform::Status renamed = rename_packed_files(area_files(entry)); !renamed) return renamed;
  sync_folder(entry.directory);
  return remove_journal(journal_path(entry));
}

ReplaceResult stage_files(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, StagedReplacement* staged,
                          platform::TextOut& console) {
  const std::vector<msgbase::BaseFile>& olds = files.area.message_files();
  const std::vector<msgbase::BaseFile>& news = files.packed.message_files();
  struct stat data_info {};
  const bool data_there = ::lstat(olds[0].path.c_str(), &data_info) == 0;
  for (size_t i = 0; i < news.size(); ++i) {
    // A file the base lacked (a Squish base without an index) gets the data file's attributes.
    struct stat info {};
    const bool own = i != 0 && ::lstat(olds[i].path.c_str(), &info) == 0;
    if (!own && !data_there) continue;
    if (platform::Status ready = give_attributes(news[i].path, own ? info : data_info); !ready) {
      return stop_before_replacing(entry, ready, console);
    }
  }
  if (platform::Status recorded =
          write_pending_journal(journal_path(entry), journal_of(entry, JournalPhase::replace));
      !recorded) {
    return stop_before_replacing(entry, recorded, console);
  }
  *staged = {entry, files, StagedReplacement::in_files, 0, {}};
  return ReplaceResult::replaced;
}

}  // namespace zavik::finish
