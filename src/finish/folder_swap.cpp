// Replacement of a folder area: the area folder's message files are deleted and the
// temporary folder's files moved in. Every other file of the area folder stays: a
// reader's index, hidden files, subfolders. The packed copy and the renumbered lastread
// file are flushed to the disk and the journal written before the first old message
// goes; from then until the last move the temporary folder holds every message not yet
// moved, and a run killed in between is finished by the next one from the journal.
//
// The journal records every message file of the area and of the packed copy as it stood,
// so that only those very files are deleted and moved: a message that came to the area
// later (a tosser run after a kill) is never deleted or overwritten.
#include <cerrno>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/folder_in_place.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/background_release.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

using platform::FileStamp;
using platform::Status;

constexpr const char* kLastreadRecord = "lastread";

// Where a copy across file systems is written before it takes its name: a hidden name
// beside it, so that a kill during the copy never leaves a part under a message's name.
std::string copy_path(const std::string& area, const std::string& name) {
  return platform::join_path(area, "." + name + ".part");
}

// A rename, or where the folders lie on different file systems a copy (which keeps mode
// and time) flushed to the disk and renamed into place before the original goes; never
// over an existing file.
Status move_into(const std::string& from, const std::string& area, const std::string& name) {
  const std::string to = platform::join_path(area, name);
  Status moved = platform::move_file(from, to);
  if (moved || moved.error_number() != EXDEV) return moved;
  const std::string part = copy_path(area, name);
  remove_own_file(part);  // what a kill during an earlier copy left
  if (Status copied = platform::copy_file(from, part); !copied) {
    return Status::error(copied.error_number(), "copy " + from + " to " + to);
  }
  if (Status synced = prepare_file(part, nullptr); !synced) return synced;
  if (Status named = platform::move_file(part, to); !named) return named;
  if (platform::remove_name(from.c_str()) != 0) return Status::error(errno, "delete " + from);
  return Status::ok();
}

// The file under an area's name is the packed one: moved there, or copied there from
// another file system (a copy keeps size and time).
bool packed_one(const FileStamp& there, const FileStamp& packed) {
  return there.same_file(packed) || (there.present && packed.present && there.size == packed.size &&
                                     there.modified_seconds == packed.modified_seconds &&
                                     there.modified_nanoseconds == packed.modified_nanoseconds);
}

// What an unstamped journal (of an earlier version) is finished with: every message file
// of the area goes, and a packed file finds its name taken only after a kill during a copy.
Status purge_every_message(const std::string& area) {
  std::vector<std::string> present;
  if (Status listed = platform::list_ordinary_files(area, &present); !listed) return listed;
  for (const std::string& name : present) {
    if (!is_message_file_name(name)) continue;
    if (Status deleted = platform::delete_file(platform::join_path(area, name)); !deleted) return deleted;
  }
  return Status::ok();
}

Status move_every_packed_file(const std::string& temp, const std::string& area) {
  if (!platform::path_exists(temp)) return Status::ok();  // removed just before a kill
  std::vector<std::string> packed;
  if (Status listed = platform::list_ordinary_files(temp, &packed); !listed) return listed;
  for (const std::string& name : packed) {
    const std::string target = platform::join_path(area, name);
    Status moved = move_into(platform::join_path(temp, name), area, name);
    if (!moved && moved.error_number() == EEXIST && is_message_file_name(name) && platform::is_regular_file(target)) {
      if (Status deleted = platform::delete_file(target); !deleted) return deleted;
      moved = move_into(platform::join_path(temp, name), area, name);
    }
    if (!moved) return moved;
  }
  return Status::ok();
}

// The recorded area files that are still there go; nothing else.
Status purge_recorded(const std::string& area, const std::vector<RecordedFile>& records) {
  for (const RecordedFile& record : records) {
    if (record.name == kLastreadRecord || !record.old_file.present) continue;
    const std::string path = platform::join_path(area, record.name);
    if (!platform::file_stamp(path).same_file(record.old_file)) continue;
    if (Status deleted = platform::delete_file(path); !deleted) return deleted;
  }
  return Status::ok();
}

// Each recorded packed file still in the temporary folder is moved in. A name that holds
// the packed file's copy already (a kill between a copy and the removal of its original)
// only sees the original go; a name that holds any other file stops the move.
Status move_recorded(const std::string& temp, const std::string& area, const std::vector<RecordedFile>& records) {
  for (const RecordedFile& record : records) {
    if (record.name == kLastreadRecord || !record.new_file.present) continue;
    const std::string from = platform::join_path(temp, record.name);
    if (!platform::file_stamp(from).same_file(record.new_file)) continue;  // moved already
    remove_own_file(copy_path(area, record.name));
    const FileStamp there = platform::file_stamp(platform::join_path(area, record.name));
    if (packed_one(there, record.new_file)) {
      if (platform::remove_name(from.c_str()) != 0) return Status::error(errno, "delete " + from);
      continue;
    }
    if (Status moved = move_into(from, area, record.name); !moved) return moved;
  }
  return Status::ok();
}

std::vector<RecordedFile> record_folder_copy(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                             const std::vector<std::string>& packed) {
  std::map<std::string, RecordedFile> by_name;
  std::vector<std::string> present;
  if (platform::list_ordinary_files(entry.full_path, &present)) {
    for (const std::string& name : present) {
      if (!is_message_file_name(name)) continue;
      by_name[name].old_file = platform::file_stamp(platform::join_path(entry.full_path, name));
    }
  }
  for (const std::string& name : packed) {
    by_name[name].new_file = platform::file_stamp(platform::join_path(entry.temp_base_path(), name));
  }
  const LastreadFiles lastread = lastread_files(files);
  std::vector<RecordedFile> records = {
      {kLastreadRecord, platform::file_stamp(lastread.path), platform::file_stamp(lastread.temp_path)}};
  for (auto& [name, record] : by_name) {
    record.name = name;
    records.push_back(std::move(record));
  }
  return records;
}

Standing stand_folder_copy(const arealist::AreaEntry& entry, const Journal& journal) {
  if (!journal.stamped) return {};
  const std::string& area = entry.full_path;
  const std::string temp = entry.temp_base_path();
  std::map<std::string, const RecordedFile*> recorded;
  for (const RecordedFile& record : journal.files) {
    if (record.name != kLastreadRecord) recorded.emplace(record.name, &record);
  }
  bool untouched = journal.phase == JournalPhase::purge;
  std::string blocked;
  for (const auto& [name, record] : recorded) {
    const FileStamp there = platform::file_stamp(platform::join_path(area, name));
    const bool old_there = record->old_file.present && there.same_file(record->old_file);
    untouched = untouched && (old_there || !record->old_file.present);
    if (!record->new_file.present) continue;
    const bool waiting = platform::file_stamp(platform::join_path(temp, name)).same_file(record->new_file);
    if (!waiting && !packed_one(there, record->new_file) && blocked.empty()) {
      blocked = platform::join_path(temp, name);  // a packed file gone
    }
    // A packed file that waits for a name another file holds: only the area's own old
    // one may stand there, and only while it is still to be purged.
    const bool in_the_way = there.present && !packed_one(there, record->new_file) &&
                            !(old_there && journal.phase == JournalPhase::purge);
    if (waiting && in_the_way && blocked.empty()) blocked = platform::join_path(area, name);
  }
  // A message file no record names, or whose record names another file: it came later.
  std::string foreign;
  std::vector<std::string> present;
  if (Status listed = platform::list_ordinary_files(area, &present); !listed) return {Standing::blocked, area};
  for (const std::string& name : present) {
    if (!is_message_file_name(name) || !foreign.empty()) continue;
    const auto found = recorded.find(name);
    const FileStamp there = platform::file_stamp(platform::join_path(area, name));
    const bool known = found != recorded.end() && ((found->second->old_file.present &&
                                                    there.same_file(found->second->old_file)) ||
                                                   (found->second->new_file.present &&
                                                    packed_one(there, found->second->new_file)));
    if (!known) foreign = platform::join_path(area, name);
  }
  if (foreign.empty() && blocked.empty()) return {};
  for (const RecordedFile& record : journal.files) {
    if (record.name == kLastreadRecord && record.new_file.present) {
      untouched = untouched && platform::file_stamp(lastread_files(entry).temp_path).same_file(record.new_file);
    }
  }
  if (untouched) return {Standing::stale, foreign.empty() ? blocked : foreign};
  if (!blocked.empty()) return {Standing::blocked, blocked};
  return {Standing::finishable, foreign};
}

}  // namespace

// The steps after the journal up to the last move, from `phase` on; each can be done
// again after a kill.
Status move_folder_in(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, const Journal& journal) {
  const std::string& area = entry.full_path;
  const LastreadFiles lastread = lastread_files(files);
  if (Status moved = rename_if_there(lastread.temp_path, lastread.path); !moved) return moved;
  if (journal.phase == JournalPhase::purge) {
    if (Status purged = journal.stamped ? purge_recorded(area, journal.files) : purge_every_message(area); !purged) {
      return purged;
    }
    // The purge reaches the disk before the journal says it is done: a move among old
    // messages that a power cut brought back would mix two areas.
    if (Status synced = sync_folder(area); !synced) return synced;
    Journal moving = journal;
    moving.phase = JournalPhase::move;
    if (Status recorded = write_journal(journal_path(entry), moving, true); !recorded) return recorded;
  }
  const std::string temp = entry.temp_base_path();
  return journal.stamped ? move_recorded(temp, area, journal.files) : move_every_packed_file(temp, area);
}

void remove_packed_folder(const arealist::AreaEntry& entry) {
  (void)platform::remove_folder(entry.temp_base_path());  // stays when it still holds hidden files or folders
}

namespace {

// The whole of it, when a run finishes an interrupted one.
Status finish_folder(const arealist::AreaEntry& entry, const Journal& journal) {
  if (Status moved = move_folder_in(entry, area_files(entry), journal); !moved) return moved;
  if (Status synced = sync_file_systems({entry.full_path, entry.directory}); !synced) return synced;
  remove_packed_folder(entry);
  return remove_journal(journal_path(entry));
}

}  // namespace

ReplaceResult stage_folder_copy(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                StagedReplacement* staged, platform::TextOut& console) {
  // Nothing of the area goes before the packed copy is known and safely on the disk: the
  // journal counts its files and records every file the replacement deletes or moves.
  std::vector<std::string> packed;
  if (Status listed = platform::list_ordinary_files(entry.temp_base_path(), &packed); !listed) {
    return stop_before_replacing(entry, listed, console);
  }
  Journal purging = journal_of(entry, JournalPhase::purge, packed.size());
  purging.files = record_folder_copy(entry, files, packed);
  if (Status recorded = write_pending_journal(journal_path(entry), purging); !recorded) {
    return stop_before_replacing(entry, recorded, console);
  }
  *staged = {entry, files, StagedReplacement::folder_copy, std::move(purging)};
  return ReplaceResult::replaced;
}

Standing stand_folder(const arealist::AreaEntry& entry, const Journal& journal) {
  return journal.phase == JournalPhase::in_place ? stand_in_place(entry, journal) : stand_folder_copy(entry, journal);
}

Status resume_folder(const arealist::AreaEntry& entry, const Journal& journal) {
  if (journal.phase == JournalPhase::in_place) return resume_in_place(entry, journal);
  if (journal.phase == JournalPhase::purge && !journal.stamped) {
    // The purge deletes the area's messages: only with the whole packed copy at hand.
    const std::string temp = entry.temp_base_path();
    std::vector<std::string> packed;
    if (Status listed = platform::list_ordinary_files(temp, &packed); !listed) return listed;
    if (packed.size() != journal.packed_files) {
      return Status::error(0, temp + " holds " + std::to_string(packed.size()) + " files, the journal says " +
                                       std::to_string(journal.packed_files));
    }
  }
  if (journal.stamped) {
    const Standing standing = stand_folder_copy(entry, journal);
    if (standing.kind == Standing::blocked || standing.kind == Standing::stale) {
      return Status::error(0, standing.what + " is not as the journal left it");
    }
  }
  return finish_folder(entry, journal);
}

}  // namespace zavik::finish
