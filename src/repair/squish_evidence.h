// The evidence layer of a Squish repair: what the index, the two chains and the frames'
// neighbours say of each frame that the frame layer found, and the choice among frames
// that overlap. Each step marks the candidates and records the faults it sees.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "msgbase/squish/squish_layout.h"
#include "repair/damaged_file.h"
#include "repair/findings.h"
#include "repair/squish_frame_scan.h"

namespace zavik::repair {

struct IndexRecord {
  int32_t offset = 0;
  uint32_t id = 0;
  uint32_t hash = 0;
  bool credible = false;  // names a readable message frame that does not say otherwise of its id
};

struct IndexEvidence {
  bool present = false;
  // Enough of its counted records are credible (or lie past the end of a cut data file)
  // that it is this base's index.
  bool trusted = false;
  uint32_t counted = 0;  // the records that count: as many as the base header says, at most all
  size_t judged = 0;     // the records it is judged by: those that count, or all when none does
  std::vector<IndexRecord> records;  // every whole record of the file
};

// Reads P.sqi, judges each record against the frames and marks those it names (when the
// index as a whole is trusted). `header_count` is the base header's number of messages,
// `data_size` the size of P.sqd.
IndexEvidence walk_index(DamagedFile& sqi, uint32_t header_count, uint64_t data_size,
                         std::vector<FrameCandidate>& frames, Findings& findings);

// What the base header says of the chains.
struct ChainEnds {
  uint32_t first = 0;
  uint32_t last = 0;
};

// Follows the message chain from its first frame (and back from its last), marking the
// frames it reaches; gives the offsets in the order it reached them forward.
std::vector<uint64_t> walk_message_chain(const ChainEnds& ends, uint64_t file_size,
                                         std::vector<FrameCandidate>& frames, Findings& findings);
// The same for the free chain; it marks only free frames and message frames that link back.
void walk_free_chain(const ChainEnds& ends, uint64_t file_size, std::vector<FrameCandidate>& frames,
                     Findings& findings);

// Marks the links that are answered (A.next names B and B.prev names A) and the frames that
// tile with their neighbours.
void mark_neighbours(std::vector<FrameCandidate>& frames, uint64_t file_size);

// Chooses among frames that overlap, by their evidence: each frame ends up chosen (with the
// end it is given), stale (old bytes inside another frame's slack or free space) or
// overlapped (it and a chosen frame cannot both be). Records the faults of the frames.
void choose_frames(std::vector<FrameCandidate>& frames, uint64_t file_size, Findings& findings);

// "the frame at 4660"
std::string frame_place(uint64_t offset);

}  // namespace zavik::repair
