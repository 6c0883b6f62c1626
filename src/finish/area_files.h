// The names of an area's files and of its packed copy, as the finishing steps use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "arealist/area_list.h"

namespace zavik::finish {

inline constexpr const char* kFolderLastread = "lastread";
inline constexpr const char* kFolderLastreadTemp = "lastread.tmp";

bool is_squish(const arealist::AreaEntry& entry);

// The lastread file, the temporary file it is written through, and its record width.
struct LastreadFiles {
  std::string path;
  std::string temp_path;
  size_t record_size = 0;
};
LastreadFiles lastread_files(const arealist::AreaEntry& entry);

// A Squish base's data and index files, in the area and in the packed copy.
struct SquishFiles {
  std::string data;
  std::string index;
  std::string new_data;
  std::string new_index;
};
SquishFiles squish_files(const arealist::AreaEntry& entry);

// A message file of a folder area: decimal digits, then ".msg" in any case.
bool is_message_file_name(std::string_view name);
// What the purge of an area folder deletes: its message files and "lastread.tmp".
bool is_purged_name(std::string_view name);

}  // namespace zavik::finish
