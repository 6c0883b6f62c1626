// Which frames of a damaged Squish base hold messages that the rebuilt base keeps, under
// which ids, and which messages are lost: the last step of the walk.
#include <algorithm>
#include <map>
#include <set>

#include "repair/squish_survivors.h"

namespace zavik::repair {

using msgbase::squish::kAttrIdValid;
using msgbase::squish::kFrameHeaderSize;

namespace {

// New ids begin at the header's next id only when it lies at most this far above the
// highest id the base shows.
constexpr uint64_t kLargestIdStep = 1 << 20;

bool deleted(const FrameCandidate& frame) { return frame.on_free_chain && !frame.indexed && !frame.on_chain; }

uint32_t shown_id(const FrameCandidate& frame) { return frame.own_id != 0 ? frame.own_id : frame.index_id; }

std::string message_text(uint32_t id, uint64_t offset) {
  return id == 0 ? "the message at " + std::to_string(offset)
                 : "message " + std::to_string(id) + " (" + frame_place(offset) + ")";
}

// The bytes of two messages of one length are the same.
bool same_message(DamagedFile& sqd, const FrameCandidate& a, const FrameCandidate& b) {
  return a.message_length == b.message_length && a.control_length == b.control_length &&
         same_stretch(sqd, a.offset + kFrameHeaderSize, sqd, b.offset + kFrameHeaderSize, a.message_length);
}

}  // namespace

void find_survivors(std::vector<FrameCandidate>& frames, const IndexEvidence& index,
                    const std::vector<uint64_t>& chain_order, const SurvivorHints& hints, DamagedFile& sqd,
                    SquishPlan* plan) {
  Findings& findings = plan->findings;
  // The ids that a trusted index gives to the frames it names, credible or not.
  std::map<uint64_t, uint32_t> index_ids;
  if (index.trusted) {
    for (size_t i = 0; i < index.judged && i < index.records.size(); ++i) {
      index_ids.emplace(uint64_t(uint32_t(index.records[i].offset)), index.records[i].id);
    }
  }
  const auto number_of = [&](const FrameCandidate& frame) {
    if (uint32_t id = shown_id(frame); id != 0) return id;
    auto it = index_ids.find(frame.offset);
    return it == index_ids.end() ? 0u : it->second;
  };
  std::set<uint64_t> lost_frames;
  std::vector<FrameCandidate*> live;
  for (FrameCandidate& frame : frames) {
    const bool chosen = frame.fate == FrameCandidate::Fate::chosen;
    if (chosen && frame.holds_message()) {
      if (deleted(frame)) {
        findings.fault("the free chain", frame_place(frame.offset) +
                                             " holds a message but is on the free chain: it stays deleted");
        continue;
      }
      live.push_back(&frame);
      continue;
    }
    // A message frame that cannot be read, or that lost its place to another frame.
    const bool damaged = chosen && frame.message_type();
    const bool overlapped = frame.fate == FrameCandidate::Fate::overlapped && frame.message_type();
    if (damaged || overlapped) {
      findings.lose(number_of(frame), frame_place(frame.offset),
                    damaged ? defect_text(frame.defect, sqd.size())
                            : "it overlaps " + frame_place(frame.overlapped_by));
      lost_frames.insert(frame.offset);
    }
  }

  // One frame for each id: the one the index or the chain vouches for, else the first.
  // A second copy of the same bytes goes; another message under that id gets a new one.
  std::stable_sort(live.begin(), live.end(), [](const FrameCandidate* a, const FrameCandidate* b) {
    const uint32_t ia = shown_id(*a), ib = shown_id(*b);
    if (ia != ib) return ia < ib;
    if (a->indexed != b->indexed) return a->indexed;
    return a->on_chain && !b->on_chain;
  });
  std::vector<SquishSurvivor> survivors;
  std::vector<const FrameCandidate*> renumber;
  uint32_t highest_shown = 0;
  const FrameCandidate* holder = nullptr;
  for (const FrameCandidate* frame : live) {
    const uint32_t id = shown_id(*frame);
    if (id != 0 && holder != nullptr && shown_id(*holder) == id) {
      if (same_message(sqd, *holder, *frame)) {
        findings.fault("the frames", frame_place(frame->offset) + " holds a second copy of message " +
                                         std::to_string(id) + "; the one at " + std::to_string(holder->offset) +
                                         " is kept");
        continue;
      }
      findings.fault("the frames", frame_place(frame->offset) + " gives the id " + std::to_string(id) +
                                       " of the message at " + std::to_string(holder->offset) + " to another message");
      renumber.push_back(frame);
      continue;
    }
    if (id == 0) {
      renumber.push_back(frame);
      continue;
    }
    holder = frame;
    highest_shown = std::max(highest_shown, id);
    survivors.push_back({frame->offset, frame->message_length, frame->control_length, frame->type, id,
                         (frame->attributes & kAttrIdValid) != 0 && frame->own_id != id});
  }

  // New ids follow the header's next id, unless it is below the ids the base shows (a
  // fault) or so far above them that it is more likely damaged than right.
  const bool next_fits = hints.next_id > highest_shown;
  if (hints.next_id != 0 && !next_fits) {
    findings.fault("the base header", "its next id " + std::to_string(hints.next_id) + " is not above the highest id " +
                                          std::to_string(highest_shown));
  }
  uint64_t next = uint64_t(highest_shown) + 1;
  if (next_fits && uint64_t(hints.next_id) - highest_shown <= kLargestIdStep) next = hints.next_id;
  std::sort(renumber.begin(), renumber.end(),
            [](const FrameCandidate* a, const FrameCandidate* b) { return a->offset < b->offset; });
  for (const FrameCandidate* frame : renumber) {
    if (next > UINT32_MAX) {
      findings.lose(0, frame_place(frame->offset), "no id is left for it above the highest");
      continue;
    }
    survivors.push_back({frame->offset, frame->message_length, frame->control_length, frame->type, uint32_t(next),
                         (frame->attributes & kAttrIdValid) != 0});
    ++plan->findings.renumbered;
    ++next;
  }
  plan->next_id = uint32_t(std::min<uint64_t>(std::max<uint64_t>(next, next_fits ? hints.next_id : 0), UINT32_MAX));
  std::sort(survivors.begin(), survivors.end(),
            [](const SquishSurvivor& a, const SquishSurvivor& b) { return a.id < b.id; });

  // The messages that the index counted and that no frame shows any more.
  if (index.trusted) {
    std::set<uint32_t> ids;
    for (const SquishSurvivor& survivor : survivors) ids.insert(survivor.id);
    for (size_t i = 0; i < index.judged && i < index.records.size(); ++i) {
      const IndexRecord& record = index.records[i];
      if (record.credible || record.id == 0 || ids.count(record.id) != 0) continue;
      const uint64_t offset = uint64_t(uint32_t(record.offset));
      const FrameCandidate* frame = frame_at(frames, offset);
      // A frame that holds a message it has another id for, or the free frame of a
      // deleted one, loses nothing.
      if (lost_frames.count(offset) != 0 || (frame != nullptr && (frame->holds_message() || frame->is_free()))) {
        continue;
      }
      findings.lose(record.id, "index record " + std::to_string(i) + ", offset " + std::to_string(offset),
                    offset >= sqd.size() ? "it lies past the end of the data file"
                    : frame == nullptr   ? "no frame begins there"
                                         : "no message frame begins there");
    }
  }

  // Faults of the messages kept: missing from the index, off the message chain, or on it
  // out of the order of their ids.
  std::map<uint64_t, uint32_t> id_of;
  for (const SquishSurvivor& survivor : survivors) id_of[survivor.frame] = survivor.id;
  for (const FrameCandidate* frame : live) {
    auto it = id_of.find(frame->offset);
    if (it == id_of.end()) continue;
    if (index.trusted && !frame->indexed) {
      findings.fault("the index", message_text(it->second, frame->offset) + " is missing from it");
    }
    if (!frame->on_chain) {
      findings.fault("the message chain", message_text(it->second, frame->offset) + " is not on it");
    }
  }
  uint32_t previous = 0;
  for (uint64_t offset : chain_order) {
    auto it = id_of.find(offset);
    if (it == id_of.end()) continue;
    if (it->second < previous) {
      findings.fault("the message chain", "message " + std::to_string(it->second) + " comes after message " +
                                              std::to_string(previous) + ": it does not follow the ids");
    }
    previous = it->second;
  }

  findings.kept = survivors.size();
  findings.lowest = survivors.empty() ? 0 : survivors.front().id;
  findings.highest = survivors.empty() ? 0 : survivors.back().id;
  plan->survivors = std::move(survivors);
}

}  // namespace zavik::repair
