// Putting the packed copy of an area in the area's place.
#include "finish/area_files.h"
#include "finish/finish.h"
#include "finish/replace_steps.h"

namespace zavik::finish {

ReplaceResult replace_base(const arealist::AreaEntry& entry, platform::TextOut& console) {
  return is_squish(entry) ? replace_squish_files(entry, console) : swap_folder(entry, console);
}

ReplaceResult stop_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                             platform::TextOut& console) {
  console.print("\n Replacing %s stopped: %s.\n", entry.full_path.c_str(), why.message().c_str());
  return ReplaceResult::disk_full;
}

}  // namespace zavik::finish
