// The files of an area and of its packed copy.
#include "finish/area_files.h"

#include "msgbase/msgbase.h"

namespace zavik::finish {

// Ties an area entry to the msgbase library, which decides types, paths and names; nothing is kept
// here between calls.
bool is_folder_area(const arealist::AreaEntry& entry) { return msgbase::is_folder_type(entry.library_type); }

msgbase::AreaFiles area_files(const arealist::AreaEntry& entry) {
  return msgbase::find_area_files(entry.library_type, entry.full_path, entry.directory, entry.packed_copy_slot);
}

// Looks the files up afresh on each call; a caller that already holds the AreaFiles can pass those
// instead.
LastreadFiles lastread_files(const arealist::AreaEntry& entry) { return lastread_files(area_files(entry)); }

LastreadFiles lastread_files(const msgbase::AreaFiles& files) {
  return {files.area.lastread().path, files.lastread_temp, files.area.lastread_layout()};
}

bool is_message_file_name(std::string_view name) { return msgbase::is_message_file_name(std::string(name)); }

// The temporary file's name must match byte for byte, case included.
bool is_purged_name(std::string_view name) {
  return is_message_file_name(name) || name == msgbase::kFolderLastreadTemp;
}

}  // namespace zavik::finish
