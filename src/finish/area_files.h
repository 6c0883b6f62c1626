// The files of an area and of its packed copy, as the finishing steps use them. The
// library's BaseFiles knows every name; this only ties them to an area entry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "arealist/area_list.h"
#include "msgbase/base_files.h"

namespace zavik::finish {

// Whether the area is a folder of message files (the other kinds are sets of files).
bool is_folder_area(const arealist::AreaEntry& entry);

// The area's files and its packed copy's, looked up on the disk now.
msgbase::AreaFiles area_files(const arealist::AreaEntry& entry);

// The lastread file, the temporary file it is written through, and its records.
struct LastreadFiles {
  std::string path;
  std::string temp_path;
  msgbase::LastreadLayout layout;
};
LastreadFiles lastread_files(const arealist::AreaEntry& entry);
LastreadFiles lastread_files(const msgbase::AreaFiles& files);

// Removes the files of a packed copy (a temporary folder with its files, when it then is
// empty), those that are the program's own kind of file.
void remove_packed_copy(const msgbase::BaseFiles& packed);

// A message file of a folder area: decimal digits, then ".msg" in any case.
bool is_message_file_name(std::string_view name);
// What the purge of an area folder deletes: its message files and "lastread.tmp".
bool is_purged_name(std::string_view name);

}  // namespace zavik::finish
