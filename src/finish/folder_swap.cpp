// Replacement of a folder area: the area folder's message files are deleted and the
// temporary folder's files moved in. Every other file of the area folder stays: a
// reader's index, hidden files, subfolders. The packed copy and the renumbered lastread
// file are flushed to the disk and the journal written before the first old message
// goes; from then until the last move the temporary folder holds every message not yet
// moved, and a run killed in between is finished by the next one from the journal.
#include <cerrno>
#include <unistd.h>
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

using platform::Status;

// A rename, or where the folders lie on different file systems a copy (which keeps mode
// and time) flushed to the disk before the original goes; never over an existing file.
Status move_into(const std::string& from, const std::string& to) {
  Status moved = platform::move_file(from, to);
  if (moved || moved.error_number() != EXDEV) return moved;
  if (Status copied = platform::copy_file(from, to); !copied) return copied;
  if (Status synced = prepare_file(to, nullptr); !synced) return synced;
  if (platform::remove_name(from.c_str()) != 0) return Status::error(errno, "delete " + from);
  return Status::ok();
}

Status purge_messages(const std::string& area) {
  std::vector<std::string> present;
  if (Status listed = platform::list_ordinary_files(area, &present); !listed) return listed;
  for (const std::string& name : present) {
    if (!is_message_file_name(name)) continue;
    if (Status deleted = platform::delete_file(platform::join_path(area, name)); !deleted) return deleted;
  }
  return Status::ok();
}

// Once the purge is done the area holds no message of its own: a message file there that
// the packed copy still holds is what a killed copy across file systems left, and goes.
Status move_packed_files(const std::string& temp, const std::string& area) {
  if (!platform::path_exists(temp)) return Status::ok();  // removed just before a kill
  std::vector<std::string> packed;
  if (Status listed = platform::list_ordinary_files(temp, &packed); !listed) return listed;
  for (const std::string& name : packed) {
    const std::string from = platform::join_path(temp, name);
    const std::string target = platform::join_path(area, name);
    Status moved = move_into(from, target);
    // The name is taken only after such a kill, so only then is the target looked at.
    if (!moved && moved.error_number() == EEXIST && is_message_file_name(name) && platform::is_regular_file(target)) {
      if (Status deleted = platform::delete_file(target); !deleted) return deleted;
      moved = move_into(from, target);
    }
    if (!moved) return moved;
  }
  return Status::ok();
}

}  // namespace

// The steps after the journal up to the last move, from `phase` on; each can be done
// again after a kill.
Status move_folder_in(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, JournalPhase phase,
                      uint64_t packed_files) {
  const std::string& area = entry.full_path;
  const LastreadFiles lastread = lastread_files(files);
  if (Status moved = rename_if_there(lastread.temp_path, lastread.path); !moved) return moved;
  if (phase == JournalPhase::purge) {
    if (Status purged = purge_messages(area); !purged) return purged;
    // The purge reaches the disk before the journal says it is done: a move among old
    // messages that a power cut brought back would mix two areas.
    sync_folder(area);
    const Journal moving = journal_of(entry, JournalPhase::move, packed_files);
    if (Status recorded = write_journal(journal_path(entry), moving, true); !recorded) return recorded;
  }
  return move_packed_files(entry.temp_base_path(), area);
}

void remove_packed_folder(const arealist::AreaEntry& entry) {
  (void)platform::remove_folder(entry.temp_base_path());  // stays when it still holds hidden files or folders
}

namespace {

// The whole of it, when a run finishes an interrupted one.
Status finish_folder(const arealist::AreaEntry& entry, JournalPhase phase, uint64_t packed_files) {
  if (Status moved = move_folder_in(entry, area_files(entry), phase, packed_files); !moved) return moved;
  if (Status synced = sync_file_systems({entry.full_path, entry.directory}); !synced) return synced;
  remove_packed_folder(entry);
  return remove_journal(journal_path(entry));
}

}  // namespace

ReplaceResult stage_folder_copy(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                StagedReplacement* staged, platform::TextOut& console) {
  // Nothing of the area goes before the packed copy is known and safely on the disk: the
  // journal counts its files.
  std::vector<std::string> packed;
  if (Status listed = platform::list_ordinary_files(entry.temp_base_path(), &packed); !listed) {
    return stop_before_replacing(entry, listed, console);
  }
  const Journal purging = journal_of(entry, JournalPhase::purge, packed.size());
  if (Status recorded = write_pending_journal(journal_path(entry), purging); !recorded) {
    return stop_before_replacing(entry, recorded, console);
  }
  *staged = {entry, files, StagedReplacement::folder_copy, packed.size(), {}};
  return ReplaceResult::replaced;
}

Status resume_folder(const arealist::AreaEntry& entry, const Journal& journal) {
  if (journal.phase == JournalPhase::in_place) return resume_in_place(entry, journal);
  if (journal.phase == JournalPhase::purge) {
    // The purge deletes the area's messages: only with the whole packed copy at hand.
    const std::string temp = entry.temp_base_path();
    std::vector<std::string> packed;
    if (Status listed = platform::list_ordinary_files(temp, &packed); !listed) return listed;
    if (packed.size() != journal.packed_files) {
      return Status::error(0, temp + " holds " + std::to_string(packed.size()) + " files, the journal says " +
                                       std::to_string(journal.packed_files));
    }
  }
  return finish_folder(entry, journal.phase, journal.packed_files);
}

}  // namespace zavik::finish
