// The choice among the frames of a damaged Squish data file that cannot all be what they
// say: a frame whose length runs over another, an old frame header left in a frame's
// slack or in free space, a frame id that is only bytes of a message's text. The frames
// with the most evidence are placed first, and each later one must fit around them.
#include <algorithm>
#include <map>
#include <numeric>

#include "repair/squish_evidence.h"

namespace zavik::repair {

using msgbase::squish::kBaseHeaderSize;

namespace {

const char* const kFrames = "the frames";

int weight(const FrameCandidate& frame) {
  return (frame.indexed ? 4 : 0) + (frame.on_chain ? 2 : 0) + (frame.linked ? 1 : 0) + (frame.tiles_start ? 1 : 0) +
         (frame.tiles_end ? 1 : 0);
}

// Something besides its bytes says that the frame is one: an index record, the message
// chain, or a neighbour whose link it answers.
bool vouched_for(const FrameCandidate& frame) { return frame.indexed || frame.on_chain || frame.linked; }

// The message chain says that `later` follows `earlier` directly.
bool follows(const FrameCandidate& earlier, const FrameCandidate& later) {
  return earlier.next == later.offset || later.prev == earlier.offset;
}

}  // namespace

void choose_frames(std::vector<FrameCandidate>& frames, uint64_t file_size, Findings& findings) {
  std::vector<size_t> order(frames.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return weight(frames[a]) > weight(frames[b]); });

  std::map<uint64_t, size_t> chosen;  // offset -> position in `frames`
  for (size_t position : order) {
    FrameCandidate& frame = frames[position];
    auto after = chosen.upper_bound(frame.offset);
    if (after != chosen.begin()) {
      auto before = std::prev(after);
      FrameCandidate& holder = frames[before->second];
      if (frame.offset < holder.end) {
        if (frame.offset < holder.claim_end()) {
          // Inside the bytes of a chosen message. When the chain says this frame follows
          // that one, that one's length is what is wrong: it gives way.
          const bool holder_gives_way = holder.holds_message() && frame.message_type() && follows(holder, frame) &&
                                        (after == chosen.end() || frame.claim_end() <= after->first);
          if (!holder_gives_way) {
            frame.fate = vouched_for(frame) ? FrameCandidate::Fate::overlapped : FrameCandidate::Fate::stale;
            frame.overlapped_by = holder.offset;
            continue;
          }
          holder.fate = FrameCandidate::Fate::overlapped;
          holder.overlapped_by = frame.offset;
          chosen.erase(before);
        } else if (vouched_for(frame)) {
          holder.end = frame.offset;  // its frame length runs over this frame
        } else {
          frame.fate = FrameCandidate::Fate::stale;  // old bytes in its slack or free space
          frame.overlapped_by = holder.offset;
          continue;
        }
      }
    }
    const uint64_t limit = after == chosen.end() ? file_size : after->first;
    if (frame.claim_end() > limit) {
      frame.fate = vouched_for(frame) || frame.holds_message() ? FrameCandidate::Fate::overlapped
                                                               : FrameCandidate::Fate::stale;
      frame.overlapped_by = after == chosen.end() ? 0 : after->first;
      continue;
    }
    frame.fate = FrameCandidate::Fate::chosen;
    frame.end = std::max(frame.claim_end(), std::min(frame.nominal_end(), limit));
    chosen.emplace(frame.offset, position);
  }

  // The faults of the frames, in file order, and the stretches that hold none.
  uint64_t covered = kBaseHeaderSize;
  for (const FrameCandidate& frame : frames) {
    if (frame.fate == FrameCandidate::Fate::overlapped) {
      findings.fault(kFrames, frame_place(frame.offset) + " and " + frame_place(frame.overlapped_by) +
                                  " overlap; only one of them is kept");
      continue;
    }
    if (frame.fate != FrameCandidate::Fate::chosen) continue;
    if (frame.offset > covered) {
      findings.fault(kFrames, "bytes " + std::to_string(covered) + " to " + std::to_string(frame.offset) +
                                  " hold no frame");
    }
    covered = frame.end;
    if (frame.message_type() && frame.defect != FrameDefect::none) {
      findings.fault(kFrames, frame_place(frame.offset) + ": " + defect_text(frame.defect, file_size));
    } else if (!frame.message_type() && !frame.is_free()) {
      findings.fault(kFrames, frame_place(frame.offset) + " has the frame type " + std::to_string(frame.type) +
                                  ", which the format does not have");
    } else if (frame.holds_message() && frame.frame_length < frame.message_length) {
      findings.fault(kFrames, frame_place(frame.offset) + ": its frame length is shorter than its message length");
    } else if (frame.end < frame.nominal_end()) {
      findings.fault(kFrames, frame_place(frame.offset) + ": its frame length runs past " +
                                  (frame.end == file_size ? std::string("the end of the data file")
                                                          : "the frame at " + std::to_string(frame.end)));
    }
  }
  if (covered < file_size) {
    findings.fault(kFrames, "bytes " + std::to_string(covered) + " to " + std::to_string(file_size) +
                                " hold no frame");
  }
}

}  // namespace zavik::repair
