// The repair of one area: what an interrupted run left beside it is settled first (as a
// pack settles it), then its files are walked under the library's read lock; a sound
// base is left alone; a damaged one is rebuilt as the area's packed copy, checked, its
// damaged files kept aside, and the copy put in its place whole or not at all through
// the journal and the replacement a pack uses. A dry run only reads and reports.
#pragma once

#include "arealist/area_list.h"
#include "msgbase/msgbase.h"
#include "platform/text_out.h"

namespace zavik::repair {

struct RepairSettings {
  bool dry_run = false;
};

enum class RepairResult {
  sound,     // nothing wrong; nothing written
  repaired,  // damaged, and replaced by its rebuilt copy
  damaged,   // damaged, and left as it was (a dry run)
  failed,    // could not be checked or repaired; a line says why, the area is as it was
  no_base,   // nothing of the area is there
  stop,      // the replacement could not be finished: the run must end (a line says why)
};

// `library` is open. Lines go to `console`, each beginning with the area's path.
RepairResult repair_area(const arealist::AreaEntry& entry, const RepairSettings& settings, msgbase::Library& library,
                         platform::TextOut& console);

// "Squish base", "JAM base", "folder area", "echo folder".
const char* kind_name(uint16_t area_type);

}  // namespace zavik::repair
