#include "repair/folder_repair.h"

namespace zavik::repair {

RepairResult repair_folder(const arealist::AreaEntry& entry, const RepairSettings&, platform::TextOut& console) {
  console.print("%s: TODO\n", entry.full_path.c_str());
  return RepairResult::failed;
}

}  // namespace zavik::repair
