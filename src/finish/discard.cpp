// Throwing away the packed copy of an area that is left unpacked.
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/finish.h"
#include "platform/file_ops.h"

namespace zavik::finish {

void discard_temp_base(const arealist::AreaEntry& entry) {
  remove_own_file(lastread_files(entry).temp_path);
  if (is_squish(entry)) {
    const SquishFiles files = squish_files(entry);
    remove_own_file(files.new_data);
    remove_own_file(files.new_index);
    return;
  }
  // The temporary folder and its files; it stays when it holds anything else.
  const std::string temp = entry.temp_base_path();
  std::vector<std::string> names;
  if (!platform::is_folder(temp) || !platform::list_ordinary_files(temp, &names)) return;
  for (const std::string& name : names) remove_own_file(platform::join_path(temp, name));
  (void)platform::remove_folder(temp);
}

}  // namespace zavik::finish
