// The two chains of a damaged Squish base, the message chain and the free chain, followed
// link by link with every link checked before it is taken, and the answered links and
// the tiling of the frames with their neighbours.
#include <algorithm>
#include <functional>
#include <vector>

#include "repair/squish_evidence.h"

namespace zavik::repair {

using msgbase::squish::kBaseHeaderSize;

namespace {

size_t position_of(const std::vector<FrameCandidate>& frames, const FrameCandidate* frame) {
  return size_t(frame - frames.data());
}

// Where a link that names no frame points.
std::string link_target(uint64_t to, uint64_t file_size, const std::vector<FrameCandidate>& frames) {
  if (to >= file_size) return std::to_string(to) + ", outside the data file";
  if (to < kBaseHeaderSize) return std::to_string(to) + ", inside the base header";
  const long before = frame_before(frames, to);
  if (before >= 0 && frames[size_t(before)].nominal_end() > to) {
    return std::to_string(to) + ", inside the frame at " + std::to_string(frames[size_t(before)].offset);
  }
  return std::to_string(to) + ", where no frame begins";
}

std::string from_text(const char* first_name, uint64_t from) {
  return from == 0 ? std::string(first_name) : frame_place(from);
}

}  // namespace

std::string frame_place(uint64_t offset) { return "the frame at " + std::to_string(offset); }

namespace {

struct ChainNames {
  const char* chain;  // "the message chain"
  const char* first;  // what names its first frame
  const char* last;   // what names its last frame
};

// Follows a chain from its first frame, each link checked before it is taken: a frame
// must begin where it points, and none may come twice. `take(frame, answered)` is given
// each frame reached (`answered`: its link back names the frame before it) and stops the
// walk with false. The faults of the links, and of an end other than the header's.
void follow_chain(const ChainEnds& ends, const ChainNames& names, uint64_t file_size,
                  std::vector<FrameCandidate>& frames, Findings& findings,
                  const std::function<bool(FrameCandidate&, bool)>& take) {
  std::vector<bool> seen(frames.size(), false);
  uint64_t from = 0;
  for (uint64_t at = ends.first; at != 0;) {
    FrameCandidate* frame = frame_at(frames, at);
    if (frame == nullptr) {
      findings.fault(names.chain, from_text(names.first, from) + " links to " + link_target(at, file_size, frames));
      break;
    }
    const size_t position = position_of(frames, frame);
    if (seen[position]) {
      findings.fault(names.chain, from_text(names.first, from) + " links back to the frame at " + std::to_string(at) +
                                      ", which makes a loop");
      break;
    }
    seen[position] = true;
    const bool answered = frame->prev == from;
    if (!take(*frame, answered)) break;
    if (!answered) {
      findings.fault(names.chain, frame_place(at) + " links back to " + std::to_string(frame->prev) + ", not to " +
                                      std::to_string(from));
    }
    from = at;
    at = frame->next;
  }
  if (from != ends.last) {
    findings.fault(names.chain, "it ends at " + std::to_string(from) + ", " + names.last + " is " +
                                    std::to_string(ends.last));
  }
}

}  // namespace

std::vector<uint64_t> walk_message_chain(const ChainEnds& ends, uint64_t file_size,
                                         std::vector<FrameCandidate>& frames, Findings& findings) {
  const ChainNames names{"the message chain", "the base header's first frame", "the base header's last frame"};
  std::vector<uint64_t> order;
  follow_chain(ends, names, file_size, frames, findings, [&](FrameCandidate& frame, bool) {
    if (!frame.message_type()) {
      const std::string from = order.empty() ? std::string(names.first) : frame_place(order.back());
      findings.fault(names.chain, from + " links to the " + (frame.is_free() ? "free" : "unknown") + " frame at " +
                                      std::to_string(frame.offset));
      return false;
    }
    frame.on_chain = true;
    order.push_back(frame.offset);
    return true;
  });
  // Back from the last frame: the frames after a break are on the chain too.
  std::vector<bool> seen(frames.size(), false);
  for (uint64_t at = ends.last; at != 0;) {
    FrameCandidate* frame = frame_at(frames, at);
    if (frame == nullptr || !frame->message_type() || seen[position_of(frames, frame)]) break;
    seen[position_of(frames, frame)] = true;
    frame->on_chain = true;
    at = frame->prev;
  }
  return order;
}

void walk_free_chain(const ChainEnds& ends, uint64_t file_size, std::vector<FrameCandidate>& frames,
                     Findings& findings) {
  const ChainNames names{"the free chain", "the base header's first free frame", "the base header's last free frame"};
  follow_chain(ends, names, file_size, frames, findings, [&](FrameCandidate& frame, bool answered) {
    if (!frame.is_free()) {
      findings.fault(names.chain, frame_place(frame.offset) + " is on it, and is no free frame");
    }
    if (answered) frame.on_free_chain = true;
    return true;
  });
}

void mark_neighbours(std::vector<FrameCandidate>& frames, uint64_t file_size) {
  std::vector<uint64_t> ends;
  ends.reserve(frames.size());
  for (FrameCandidate& frame : frames) {
    if (frame.next != 0) {
      FrameCandidate* next = frame_at(frames, frame.next);
      if (next != nullptr && next->prev == frame.offset) {
        frame.linked = true;
        next->linked = true;
      }
    }
    ends.push_back(frame.nominal_end());
  }
  std::sort(ends.begin(), ends.end());
  for (FrameCandidate& frame : frames) {
    frame.tiles_start =
        frame.offset == kBaseHeaderSize || std::binary_search(ends.begin(), ends.end(), frame.offset);
    const uint64_t end = frame.nominal_end();
    frame.tiles_end = end == file_size || frame_at(frames, end) != nullptr;
  }
}

}  // namespace zavik::repair
