// The evidence layer of a JAM repair: what the index says of each header that the header
// layer found, and the choice among headers that overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "repair/damaged_file.h"
#include "repair/findings.h"
#include "repair/jam_header_scan.h"

namespace zavik::repair {

struct JamIndexRecord {
  uint32_t crc = 0;
  uint32_t offset = 0;
  bool gap = false;       // two 0xFFFFFFFF words: no message
  bool credible = false;  // names a header (a deleted one too) that no record before it named
};

struct JamIndexEvidence {
  bool present = false;
  bool trusted = false;  // enough of its records name headers that it is this base's index
  std::vector<JamIndexRecord> records;
};

// Reads P.jdx, judges each record against the headers and marks those it names (when
// the index as a whole is trusted).
JamIndexEvidence walk_jam_index(DamagedFile& jdx, uint64_t header_size, std::vector<HeaderCandidate>& headers,
                                Findings& findings);

// Chooses among headers that overlap, by their evidence, and records the faults of the
// headers and the stretches of P.jhr that hold none.
void choose_headers(std::vector<HeaderCandidate>& headers, uint64_t header_size, Findings& findings);

}  // namespace zavik::repair
