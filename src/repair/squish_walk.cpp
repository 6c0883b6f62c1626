// The walk over a damaged Squish base, layer by layer: the base header, the frames found
// by their frame id, the index, the two chains, the choice among overlapping frames, the
// survivors; and the faults of the base header, which only the survivors show.
#include <algorithm>

#include "msgbase/le_bytes.h"
#include "repair/squish_evidence.h"
#include "repair/squish_repair.h"
#include "repair/squish_survivors.h"

namespace zavik::repair {

using namespace msgbase::squish;
using msgbase::load16;
using msgbase::load32;

namespace {

const char* const kHeader = "the base header";

// Compares the damaged header with the survivors and only reports; it changes nothing. It needs
// plan.survivors complete and sorted, so it runs after find_survivors. Offsets are those in the
// damaged file, not in the rebuilt one.
void check_header(const SquishPlan& plan, uint64_t file_size, Findings& findings) {
  const uint8_t* header = plan.header.data();
  // A header that counts 12 messages where 10 survive gives "its number of messages is 12, the
  // base holds 10".
  const auto field = [&](const char* name, uint64_t value, uint64_t should) {
    if (value != should) {
      findings.fault(kHeader, std::string("its ") + name + " is " + std::to_string(value) + ", the base holds " +
                                  std::to_string(should));
    }
  };
  const std::vector<SquishSurvivor>& survivors = plan.survivors;
  const uint32_t count = load32(header + kMessageCount);
  field("number of messages", count, survivors.size());
  // Held against the header's own count, not the survivors, so a count that is wrong in both
  // fields alike is reported once.
  if (load32(header + kHighPosition) != count) {
    findings.fault(kHeader, "its highest position " + std::to_string(load32(header + kHighPosition)) +
                                " differs from its number of messages " + std::to_string(count));
  }
  // Survivors are in id order, so the front one has the lowest id. A chain that begins at another
  // message is a fault here even if its links are whole.
  field("first frame", load32(header + kFirstFrame), survivors.empty() ? 0 : survivors.front().frame);
  field("last frame", load32(header + kLastFrame), survivors.empty() ? 0 : survivors.back().frame);
  if (load32(header + kEndOfData) != file_size) {
    findings.fault(kHeader, "its end of data is " + std::to_string(load32(header + kEndOfData)) +
                                ", the data file is " + std::to_string(file_size) + " bytes");
  }
}

}  // namespace

// Each step adds to what the next ones judge by: the scan finds candidate frames, the index and
// the chains are walked over them, choose_frames settles overlaps, and find_survivors reads the
// result. The order must stay. A missing or short data file is a finding, not a failure, and the
// walk goes on.
platform::Status walk_squish(DamagedFile& sqd, DamagedFile& sqi, SquishPlan* plan) {
  *plan = SquishPlan();
  Findings& findings = plan->findings;
  const uint64_t size = sqd.size();
  uint32_t header_count = 0;
  ChainEnds messages, free_frames;
  if (!sqd.present()) {
    findings.fault("the data file", sqd.path() + " is missing");
  } else if (size < kBaseHeaderSize) {
    findings.fault(kHeader, "the data file is " + std::to_string(size) + " bytes, shorter than its header");
  } else if (sqd.read(0, plan->header.data(), kBaseHeaderSize)) {
    const uint8_t* header = plan->header.data();
    plan->header_usable =
        load16(header + kBaseHeaderSizeField) == kBaseHeaderSize && load16(header + kFrameHeaderSizeField) == kFrameHeaderSize;
    if (!plan->header_usable) {
      findings.fault(kHeader, "its size fields say " + std::to_string(load16(header + kBaseHeaderSizeField)) +
                                  " and " + std::to_string(load16(header + kFrameHeaderSizeField)) +
                                  ", not 256 and 28");
    }
    // Taken even when the size fields are wrong, as evidence for the walks below. The settings,
    // the next id and the high water mark count only from a usable header.
    header_count = load32(header + kMessageCount);
    messages = {load32(header + kFirstFrame), load32(header + kLastFrame)};
    free_frames = {load32(header + kFirstFree), load32(header + kLastFree)};
  }

  std::vector<FrameCandidate> frames = scan_frames(sqd, kBaseHeaderSize);
  const IndexEvidence index = walk_index(sqi, header_count, size, frames, findings);
  const std::vector<uint64_t> chain_order = walk_message_chain(messages, size, frames, findings);
  walk_free_chain(free_frames, size, frames, findings);
  mark_neighbours(frames, size);
  choose_frames(frames, size, findings);
  // With 0 here, new ids begin just above the highest id the base shows.
  const SurvivorHints hints{plan->header_usable ? load32(plan->header.data() + kNextId) : 0};
  find_survivors(frames, index, chain_order, hints, sqd, plan);
  if (plan->header_usable) check_header(*plan, size, findings);

  plan->high_water = plan->header_usable ? load32(plan->header.data() + kHighWater) : 0;
  // The mark must stay below the next id: a mark of 900 with next id 501 becomes 500.
  // find_survivors leaves next_id at 1 or more, so the subtraction cannot wrap.
  if (plan->high_water >= plan->next_id) plan->high_water = plan->next_id - 1;
  // The steps above return no status of their own, so read errors are asked for here, the data
  // file's first. The plan is filled in even then, and the caller must look at the status before
  // using it.
  if (!sqd.error()) return sqd.error();
  return sqi.error();
}

}  // namespace zavik::repair
