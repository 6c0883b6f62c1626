// The repair of a Squish base: the walk that finds what survives in P.sqd and P.sqi, and
// the rebuild of a sound base from it. The walk trusts no length or link it has not
// checked; the rebuilt base holds every message it keeps byte for byte, under the id the
// damaged base still shows for it (its own header's id, else its index record), and a
// message whose id cannot be known gets one after the highest.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "msgbase/base_files.h"
#include "msgbase/squish/squish_layout.h"
#include "platform/status.h"
#include "repair/damaged_file.h"
#include "repair/findings.h"

namespace zavik::repair {

struct SquishSurvivor {
  uint64_t frame = 0;  // in the damaged P.sqd
  uint32_t message_length = 0;
  uint32_t control_length = 0;
  uint16_t type = 0;   // 0, or 2 (compressed, kept as it stands)
  uint32_t id = 0;
  bool write_id = false;  // the header's own id field takes `id` (it gave another, or 0)
};

struct SquishPlan {
  Findings findings;
  std::array<uint8_t, msgbase::squish::kBaseHeaderSize> header{};  // the damaged base header
  bool header_usable = false;  // its size fields are right: its settings are kept
  std::vector<SquishSurvivor> survivors;  // in ascending id order
  uint32_t next_id = 1;
  uint32_t high_water = 0;
};

// Walks the base whose P.sqd and P.sqi are open in `sqd` and `sqi` (either may be
// missing). Fails only when a file could not be read.
platform::Status walk_squish(DamagedFile& sqd, DamagedFile& sqi, SquishPlan* plan);

// Writes the sound base of `plan` as new files at `target` (which must not exist),
// copying each message from `sqd`.
platform::Status rebuild_squish(const SquishPlan& plan, DamagedFile& sqd, const msgbase::BaseFiles& target);

}  // namespace zavik::repair
