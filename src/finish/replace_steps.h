// The two kinds of base replacement behind replace_base.
#pragma once

#include <string>

#include "arealist/area_list.h"
#include "finish/finish.h"
#include "platform/status.h"
#include "platform/text_out.h"

namespace zavik::finish {

// The packed copy's .sqd and .sqi take the places of the area's, data file first.
ReplaceResult replace_squish_files(const arealist::AreaEntry& entry, platform::TextOut& console);

// The area folder's message files give way to the temporary folder's files.
ReplaceResult swap_folder(const arealist::AreaEntry& entry, platform::TextOut& console);

// Reports why the replacement of the area stopped; the run then ends.
ReplaceResult stop_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                             platform::TextOut& console);

}  // namespace zavik::finish
