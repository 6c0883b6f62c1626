// The repair of a folder area: message files too short for their header and second files
// of one number are moved aside, and a lastread file of odd length is cut to whole
// records, its old bytes kept aside. Every other file stays as it is.
#pragma once

#include "arealist/area_list.h"
#include "platform/text_out.h"
#include "repair/repair_area.h"

namespace zavik::repair {

RepairResult repair_folder(const arealist::AreaEntry& entry, const RepairSettings& settings,
                           platform::TextOut& console);

}  // namespace zavik::repair
