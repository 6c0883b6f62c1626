// The last step of the walk over a damaged JAM base: the headers chosen that hold live
// messages, the base message number and each message's number, the messages lost, and
// the faults only the whole picture shows.
#pragma once

#include <cstdint>
#include <vector>

#include "repair/jam_evidence.h"
#include "repair/jam_repair.h"

namespace zavik::repair {

// What the base header says.
struct JamHints {
  bool usable = false;
  uint32_t base_number = 0;
};

// Fills plan->survivors (ascending numbers), plan->base_number, and the lost messages,
// the kept figures and the faults of plan->findings.
void find_jam_survivors(std::vector<HeaderCandidate>& headers, const JamIndexEvidence& index, const JamHints& hints,
                        DamagedFile& jhr, DamagedFile& jdt, JamPlan* plan);

}  // namespace zavik::repair
