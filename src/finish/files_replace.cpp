// Replacement of a base kept in files beside each other (Squish, JAM): each file of the
// packed copy and the renumbered lastread file take the places of the area's. All are
// given the old files' attributes and made safe on the disk, then the journal records that
// they are ready; each is then renamed into place under the name the area's file had. A
// run killed among the renames leaves the journal, and the next run renames the ones
// still under their temporary names.
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

using platform::FileStamp;

const char* role_word(msgbase::FileRole role) {
  switch (role) {
    case msgbase::FileRole::data:
      return "data";
    case msgbase::FileRole::text:
      return "text";
    case msgbase::FileRole::index:
      return "index";
    case msgbase::FileRole::lastread:
      return "lastread";
  }
  return "";
}

// Where the file a record names stands: under the area's name and the packed copy's.
struct Places {
  std::string area;
  std::string packed;
};
bool places_of(const msgbase::AreaFiles& files, const std::string& name, Places* places) {
  if (name == role_word(msgbase::FileRole::lastread)) {
    *places = {files.area.lastread().path, files.lastread_temp};
    return true;
  }
  const std::vector<msgbase::BaseFile>& olds = files.area.message_files();
  const std::vector<msgbase::BaseFile>& news = files.packed.message_files();
  for (size_t i = 0; i < olds.size() && i < news.size(); ++i) {
    if (name == role_word(olds[i].role)) {
      *places = {olds[i].path, news[i].path};
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<RecordedFile> record_files(const msgbase::AreaFiles& files) {
  // In the order of the renames: the lastread file first, the index last. The area's own
  // files as the lookup before the pass found them (the pass only reads them); the new ones
  // as they are now.
  std::vector<RecordedFile> records;
  records.push_back({role_word(msgbase::FileRole::lastread), files.area.lastread().stamp,
                     platform::file_stamp(files.lastread_temp)});
  const std::vector<msgbase::BaseFile>& olds = files.area.message_files();
  const std::vector<msgbase::BaseFile>& news = files.packed.message_files();
  for (size_t i = 0; i < olds.size() && i < news.size(); ++i) {
    records.push_back({role_word(olds[i].role), olds[i].stamp, platform::file_stamp(news[i].path)});
  }
  return records;
}

Standing stand_files(const arealist::AreaEntry& entry, const Journal& journal) {
  return stand_files(entry, area_files(entry), journal);
}

Standing stand_files(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, const Journal& journal) {
  if (!journal.stamped) return {};
  bool exact = true, in_order = true, waiting_seen = false, any_placed = false, all_placed = true;
  bool lastread_placed = false;
  std::string what;
  for (const RecordedFile& record : journal.files) {
    Places places;
    if (!places_of(files, record.name, &places)) return {Standing::blocked, record.name};
    if (!record.new_file.present) continue;  // nothing takes that file's place
    const FileStamp area = platform::file_stamp(places.area);
    const FileStamp packed = platform::file_stamp(places.packed);
    const bool waiting = packed == record.new_file;
    const bool placed = !packed.present && area.same_file(record.new_file);
    // The lastread file holds no message: a reader's change to it since changes nothing of
    // what is to be done, and without its renumbered copy it is simply kept.
    if (record.name == role_word(msgbase::FileRole::lastread)) {
      waiting_seen = waiting_seen || waiting;
      lastread_placed = placed;
      continue;
    }
    if (!waiting && !placed) return {Standing::blocked, places.packed};
    if (waiting) {
      waiting_seen = true;
      all_placed = false;
    } else {
      in_order = in_order && !waiting_seen;
      any_placed = true;
    }
    // Each file as the replacement left it: the area's own still as it was beside its
    // packed copy, or the packed one in its place and not written since.
    if (waiting ? !(area == record.old_file) : !(area == record.new_file)) {
      exact = false;
      if (what.empty()) what = places.area;
    }
  }
  if (!in_order) return {Standing::blocked, entry.full_path};
  if (exact) return {};
  // The renumbered lastread file in the area's place fits the packed copy alone: packed
  // afresh, the area would see its pointers renumbered a second time.
  if (!any_placed) return {lastread_placed ? Standing::blocked : Standing::stale, what};
  if (all_placed) return {Standing::finishable, what};
  return {Standing::blocked, what};
}

Standing stand_files_before_replacing(const msgbase::AreaFiles& files, const Journal& journal) {
  for (const RecordedFile& record : journal.files) {
    Places places;
    if (record.name == role_word(msgbase::FileRole::lastread) || !places_of(files, record.name, &places)) continue;
    if (!(platform::file_stamp(places.area) == record.old_file)) return {Standing::stale, places.area};
  }
  return {};
}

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
  if (platform::Status synced = sync_folder(entry.directory); !synced) return synced;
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
  Journal journal = journal_of(entry, JournalPhase::replace);
  journal.files = record_files(files);
  if (platform::Status recorded = write_pending_journal(journal_path(entry), journal); !recorded) {
    return stop_before_replacing(entry, recorded, console);
  }
  *staged = {entry, files, StagedReplacement::in_files, std::move(journal)};
  return ReplaceResult::replaced;
}

}  // namespace zavik::finish
