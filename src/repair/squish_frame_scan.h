// The frame layer of a Squish repair: every place in P.sqd where a frame id stands, and
// what the frame header there says, judged against the file alone. Nothing is trusted
// yet: the links, the index and the neighbours are weighed later (squish_evidence).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repair/damaged_file.h"

namespace zavik::repair {

// Why a frame header that begins with the frame id cannot be a readable message frame.
enum class FrameDefect : uint8_t {
  none,
  short_message,     // message length under a message header
  long_control,      // control length beyond what the message length allows
  past_end,          // the message runs past the end of the file
  being_rewritten,   // frame type 3
  unknown_type,      // a frame type the format does not have
};
std::string defect_text(FrameDefect defect, uint64_t file_size);

struct FrameCandidate {
  uint64_t offset = 0;
  uint32_t next = 0;
  uint32_t prev = 0;
  uint32_t frame_length = 0;
  uint32_t message_length = 0;
  uint32_t control_length = 0;
  uint16_t type = 0;
  FrameDefect defect = FrameDefect::none;
  // A message frame whose header could be read: its attributes, its own id (0 when the
  // id attribute is not set) and the index hash of its to name.
  uint32_t attributes = 0;
  uint32_t own_id = 0;
  uint32_t hash = 0;

  // What the other layers learn of it.
  bool indexed = false;        // a record of a trusted index names it (index_id, record)
  uint32_t index_id = 0;
  uint32_t record = 0;
  bool on_chain = false;       // the message chain reaches it
  bool on_free_chain = false;  // the free chain reaches it and it links back
  bool linked = false;         // a neighbour's link to it is answered by its own link back
  bool tiles_start = false;    // it begins where another frame ends, or where the first frame goes
  bool tiles_end = false;      // it ends where another frame begins, or at the end of the file

  // What the choice among overlapping frames made of it.
  enum class Fate : uint8_t { unseen, chosen, stale, overlapped } fate = Fate::unseen;
  uint64_t end = 0;             // chosen: where it ends (its frame length, cut at the next frame)
  uint64_t overlapped_by = 0;   // overlapped: the frame it runs into, or that runs into it

  bool is_free() const { return type == 1 && defect == FrameDefect::none; }
  // A frame that holds a message: type 0, or 2 (compressed, kept as it stands).
  bool holds_message() const { return (type == 0 || type == 2) && defect == FrameDefect::none; }
  bool message_type() const { return type == 0 || type == 2 || type == 3; }
  // The end of the bytes it holds for sure: its message, or a free frame's header.
  uint64_t claim_end() const;
  // The end its frame length gives (may lie past the file).
  uint64_t nominal_end() const;
};

// Every frame id at or after `from` (any alignment) whose 28-byte header lies inside the
// file, in file order, each judged. The file is read through once.
std::vector<FrameCandidate> scan_frames(DamagedFile& sqd, uint64_t from);

// The candidate at exactly `offset`, or null.
const FrameCandidate* frame_at(const std::vector<FrameCandidate>& frames, uint64_t offset);
FrameCandidate* frame_at(std::vector<FrameCandidate>& frames, uint64_t offset);
// The index of the last candidate that begins at or before `offset`, or -1.
long frame_before(const std::vector<FrameCandidate>& frames, uint64_t offset);

}  // namespace zavik::repair
