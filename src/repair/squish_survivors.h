// The last step of the walk over a damaged Squish base: the frames chosen that hold live
// messages, their ids, the messages lost, and the faults only the whole picture shows.
#pragma once

#include <cstdint>
#include <vector>

#include "repair/squish_evidence.h"
#include "repair/squish_repair.h"

namespace zavik::repair {

// What the base header says that the survivors' ids need.
struct SurvivorHints {
  uint32_t next_id = 0;  // 0 when the header is of no use
};

// Fills plan->survivors (ascending ids), plan->next_id, and the lost messages, the kept
// figures and the faults of plan->findings.
void find_survivors(std::vector<FrameCandidate>& frames, const IndexEvidence& index,
                    const std::vector<uint64_t>& chain_order, const SurvivorHints& hints, DamagedFile& sqd,
                    SquishPlan* plan);

}  // namespace zavik::repair
