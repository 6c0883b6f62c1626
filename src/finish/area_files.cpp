// The names of an area's files and of its packed copy.
#include "finish/area_files.h"

#include <algorithm>

#include "msgbase/msgbase.h"
#include "platform/file_ops.h"

namespace zavik::finish {

bool is_squish(const arealist::AreaEntry& entry) { return entry.library_type == msgbase::AREA_SQUISH; }

LastreadFiles lastread_files(const arealist::AreaEntry& entry) {
  if (is_squish(entry)) return {entry.full_path + ".sql", entry.temp_base_path() + ".sql", 4};
  return {platform::join_path(entry.full_path, kFolderLastread),
          platform::join_path(entry.full_path, kFolderLastreadTemp), 2};
}

SquishFiles squish_files(const arealist::AreaEntry& entry) {
  const std::string temp = entry.temp_base_path();
  return {entry.full_path + ".sqd", entry.full_path + ".sqi", temp + ".sqd", temp + ".sqi"};
}

bool is_message_file_name(std::string_view name) { return msgbase::is_message_file_name(std::string(name)); }

bool is_purged_name(std::string_view name) { return is_message_file_name(name) || name == kFolderLastreadTemp; }

}  // namespace zavik::finish
