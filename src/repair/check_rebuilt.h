// The check of a rebuilt base before it may replace the damaged one: walked again by the
// repair's own walk it must be sound and hold exactly the numbers planned, and the
// library must open it and every one of its messages.
#pragma once

#include <cstdint>
#include <vector>

#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "platform/status.h"

namespace zavik::repair {

platform::Status check_rebuilt(const msgbase::BaseFiles& rebuilt, uint16_t area_type,
                               const std::vector<uint32_t>& numbers, msgbase::Library& library);

}  // namespace zavik::repair
