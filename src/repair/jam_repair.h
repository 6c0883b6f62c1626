// The repair of a JAM base: the walk that finds what survives in P.jhr, P.jdt and P.jdx,
// and the rebuild of a sound base from it. The walk trusts no length or offset it has not
// checked; the rebuilt base holds every message it keeps byte for byte (fixed header,
// subfields and text), under the number the damaged base still shows for it (its index
// record's place, else its header's own number), and a message whose number cannot be
// known gets one after the highest. Headers marked deleted stay deleted.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "msgbase/base_files.h"
#include "msgbase/jam/jam_layout.h"
#include "platform/status.h"
#include "repair/damaged_file.h"
#include "repair/findings.h"

namespace zavik::repair {

struct JamSurvivor {
  uint64_t header = 0;  // in the damaged P.jhr
  uint32_t subfield_length = 0;
  uint32_t text_offset = 0;  // in the damaged P.jdt
  uint32_t text_length = 0;
  uint32_t number = 0;
  uint32_t recipient_crc = 0;  // from its recipient's name
};

struct JamPlan {
  Findings findings;
  std::array<uint8_t, msgbase::jam::kBaseHeaderSize> header{};  // the damaged base header
  bool header_usable = false;  // it has the signature: its settings are kept
  std::vector<JamSurvivor> survivors;  // in ascending number order
  uint32_t base_number = 1;
};

// Walks the base whose files are open in `jhr`, `jdt` and `jdx` (P.jdt and P.jdx may be
// missing). Fails only when a file could not be read.
platform::Status walk_jam(DamagedFile& jhr, DamagedFile& jdt, DamagedFile& jdx, JamPlan* plan);

// Writes the sound base of `plan` as new files at `target` (which must not exist),
// copying each message from `jhr` and `jdt`.
platform::Status rebuild_jam(const JamPlan& plan, DamagedFile& jhr, DamagedFile& jdt, const msgbase::BaseFiles& target);

}  // namespace zavik::repair
