// Replacement of a folder area: the area folder's message files (and the program's own
// "lastread.tmp") are deleted and the temporary folder's files moved in. Every other
// file of the area folder stays: the lastread file, a reader's index, hidden files,
// subfolders. The packed copy is flushed to the disk before the first old message goes;
// from then until the last move the temporary folder holds every message not yet moved.
#include <cerrno>
#include <unistd.h>
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/replace_steps.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

// A rename, or where the folders lie on different file systems a copy (which keeps mode
// and time) flushed to the disk before the original goes; never over an existing file.
platform::Status move_into(const std::string& from, const std::string& to) {
  platform::Status moved = platform::move_file(from, to);
  if (moved || moved.error_number() != EXDEV) return moved;
  if (platform::Status copied = platform::copy_file(from, to); !copied) return copied;
  if (platform::Status synced = prepare_file(to, nullptr); !synced) return synced;
  if (::unlink(from.c_str()) != 0) return platform::Status::error(errno, "delete " + from);
  return platform::Status::ok();
}

}  // namespace

ReplaceResult swap_folder(const arealist::AreaEntry& entry, platform::TextOut& console) {
  const std::string& area = entry.full_path;
  const std::string temp = entry.temp_base_path();

  // Nothing of the area goes before the packed copy is known and safely on the disk.
  std::vector<std::string> packed;
  if (platform::Status listed = platform::list_ordinary_files(temp, &packed); !listed) {
    return stop_replacing(entry, listed, console);
  }
  if (platform::Status synced = sync_file_system(temp); !synced) return stop_replacing(entry, synced, console);

  std::vector<std::string> present;
  if (platform::Status listed = platform::list_ordinary_files(area, &present); !listed) {
    return stop_replacing(entry, listed, console);
  }
  for (const std::string& name : present) {
    if (!is_purged_name(name)) continue;
    if (platform::Status deleted = platform::delete_file(platform::join_path(area, name)); !deleted) {
      return stop_replacing(entry, deleted, console);
    }
  }

  for (const std::string& name : packed) {
    if (platform::Status moved = move_into(platform::join_path(temp, name), platform::join_path(area, name)); !moved) {
      return stop_replacing(entry, moved, console);
    }
  }
  sync_folder(area);
  (void)platform::remove_folder(temp);  // stays when it still holds hidden files or folders
  return ReplaceResult::replaced;
}

}  // namespace zavik::finish
