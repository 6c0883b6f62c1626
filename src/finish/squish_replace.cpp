// Replacement of a Squish base: the packed copy's data and index files and the
// renumbered lastread file take the places of the area's. All three are given the old
// files' attributes and flushed to the disk, then the journal records that they are
// ready; each is then renamed into place. A run killed among the renames leaves the
// journal, and the next run renames the ones still under their temporary names.
#include <sys/stat.h>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/file_ops.h"

namespace zavik::finish {

platform::Status put_squish_in_place(const arealist::AreaEntry& entry) {
  const SquishFiles files = squish_files(entry);
  const LastreadFiles lastread = lastread_files(entry);
  // The index goes after the data file, so a new data file without its new index means
  // that someone took the index away: renaming the data file would mix two bases.
  if (platform::is_regular_file(files.new_data) && !platform::is_regular_file(files.new_index)) {
    return platform::Status::error(0, files.new_index + " is missing");
  }
  // The lastread file first (a live run has put it in place already), then data, index.
  if (platform::Status moved = rename_if_there(lastread.temp_path, lastread.path); !moved) return moved;
  if (platform::Status moved = rename_if_there(files.new_data, files.data); !moved) return moved;
  if (platform::Status moved = rename_if_there(files.new_index, files.index); !moved) return moved;
  sync_folder(entry.directory);
  return remove_journal(journal_path(entry));
}

ReplaceResult replace_squish_files(const arealist::AreaEntry& entry, platform::TextOut& console) {
  const SquishFiles files = squish_files(entry);
  struct stat data_info {};
  struct stat index_info {};
  const struct stat* old_data = ::lstat(files.data.c_str(), &data_info) == 0 ? &data_info : nullptr;
  // A base without an index gets one with the data file's attributes.
  const struct stat* old_index = ::lstat(files.index.c_str(), &index_info) == 0 ? &index_info : old_data;

  if (platform::Status ready = prepare_file(files.new_data, old_data); !ready) {
    return stop_before_replacing(entry, ready, console);
  }
  if (platform::Status ready = prepare_file(files.new_index, old_index); !ready) {
    return stop_before_replacing(entry, ready, console);
  }
  if (platform::Status recorded = write_journal(journal_path(entry), journal_of(entry, JournalPhase::replace), true);
      !recorded) {
    return stop_before_replacing(entry, recorded, console);
  }
  if (!put_lastread_in_place(entry, console)) return ReplaceResult::left_unpacked;
  if (platform::Status done = put_squish_in_place(entry); !done) return stop_replacing(entry, done, console);
  return ReplaceResult::replaced;
}

}  // namespace zavik::finish
