// The two chains of a damaged Squish base, the message chain and the free chain, followed
// link by link with every link checked before it is taken, and the answered links and
// the tiling of the frames with their neighbours.
#include <algorithm>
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

std::vector<uint64_t> walk_message_chain(const ChainEnds& ends, uint64_t file_size,
                                         std::vector<FrameCandidate>& frames, Findings& findings) {
  const char* const kChain = "the message chain";
  const char* const kFirst = "the base header's first frame";
  std::vector<uint64_t> order;
  uint64_t from = 0;
  for (uint64_t at = ends.first; at != 0;) {
    FrameCandidate* frame = frame_at(frames, at);
    if (frame == nullptr) {
      findings.fault(kChain, from_text(kFirst, from) + " links to " + link_target(at, file_size, frames));
      break;
    }
    if (frame->on_chain) {
      findings.fault(kChain, from_text(kFirst, from) + " links back to the frame at " + std::to_string(at) +
                                 ", which makes a loop");
      break;
    }
    if (!frame->message_type()) {
      findings.fault(kChain, from_text(kFirst, from) + " links to the " +
                                 (frame->is_free() ? "free" : "unknown") + " frame at " + std::to_string(at));
      break;
    }
    if (frame->prev != from) {
      findings.fault(kChain, frame_place(at) + " links back to " + std::to_string(frame->prev) + ", not to " +
                                 std::to_string(from));
    }
    frame->on_chain = true;
    order.push_back(at);
    from = at;
    at = frame->next;
  }
  if (from != ends.last) {
    findings.fault(kChain, "it ends at " + std::to_string(from) + ", the base header's last frame is " +
                               std::to_string(ends.last));
  }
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
  const char* const kChain = "the free chain";
  const char* const kFirst = "the base header's first free frame";
  std::vector<bool> seen(frames.size(), false);
  uint64_t from = 0;
  for (uint64_t at = ends.first; at != 0;) {
    FrameCandidate* frame = frame_at(frames, at);
    if (frame == nullptr) {
      findings.fault(kChain, from_text(kFirst, from) + " links to " + link_target(at, file_size, frames));
      break;
    }
    const size_t position = position_of(frames, frame);
    if (seen[position]) {
      findings.fault(kChain, from_text(kFirst, from) + " links back to the frame at " + std::to_string(at) +
                                 ", which makes a loop");
      break;
    }
    seen[position] = true;
    if (!frame->is_free()) {
      findings.fault(kChain, from_text(kFirst, from) + " links to " + frame_place(at) + ", which is no free frame");
    }
    if (frame->prev != from) {
      findings.fault(kChain, frame_place(at) + " links back to " + std::to_string(frame->prev) + ", not to " +
                                 std::to_string(from));
    } else {
      frame->on_free_chain = true;
    }
    from = at;
    at = frame->next;
  }
  if (from != ends.last) {
    findings.fault(kChain, "it ends at " + std::to_string(from) + ", the base header's last free frame is " +
                               std::to_string(ends.last));
  }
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
