// How much room an area's packed copy can take on the disk, before it is written: a pack
// only leaves messages out, so no more than the area's own files take.
#include <sys/stat.h>

#include <string>

#include "pack/pack_area.h"
#include "pack/pack_state.h"
#include "platform/file_ops.h"

namespace zavik::pack {

namespace {

// The room a file takes on the disk (its blocks), or 0 when there is none.
uint64_t room_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return uint64_t(info.st_blocks) * 512;
}

}  // namespace

uint64_t room_for_packed_copy(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                              const PackSettings& settings) {
  // The renumbered lastread file is written beside the old one in any case.
  if (!files.area.is_folder()) {
    // As the lookup of the area's files found them.
    uint64_t room = files.area.lastread().room;
    for (const msgbase::BaseFile& file : files.area.message_files()) room += file.room;
    return room;
  }
  uint64_t room = room_of(files.area.lastread().path);
  if (settings.folders_in_place && can_pack_in_place(entry, files, settings)) return room;
  for (const msgbase::BaseFiles::FolderName& listed : files.area.folder_names()) {
    if (listed.regular) room += room_of(platform::join_path(files.area.data().path, listed.name));
  }
  return room;
}

}  // namespace zavik::pack
