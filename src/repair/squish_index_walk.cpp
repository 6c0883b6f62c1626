// The index of a damaged Squish base: its records, which of them name a readable message
// frame, and whether the index as a whole is the base's own.
#include <new>

#include "msgbase/le_bytes.h"
#include "repair/index_records.h"
#include "repair/squish_evidence.h"

namespace zavik::repair {

using msgbase::squish::kIndexRecordSize;

namespace {

const char* const kIndex = "the index";

std::string record_text(size_t position, const IndexRecord& record) {
  return "record " + std::to_string(position) + " (message " + std::to_string(record.id) + ")";
}

// Why a record does not name a readable frame, or empty when it does.
std::string record_fault(const IndexRecord& record, const FrameCandidate* frame, uint64_t data_size) {
  const uint64_t offset = uint64_t(uint32_t(record.offset));
  if (record.id == 0) return "gives the id 0";
  if (frame == nullptr && offset >= data_size) {
    return "names offset " + std::to_string(offset) + ", past the end of the data file";
  }
  if (frame == nullptr) return "names offset " + std::to_string(offset) + ", where no frame begins";
  if (frame->is_free()) return "names the free frame at " + std::to_string(offset);
  if (!frame->holds_message()) return "names the damaged frame at " + std::to_string(offset);
  if (frame->own_id != 0 && frame->own_id != record.id) {
    return "names the frame at " + std::to_string(offset) + ", whose header gives it the id " +
           std::to_string(frame->own_id);
  }
  return "";
}

}  // namespace

IndexEvidence walk_index(DamagedFile& sqi, uint32_t header_count, uint64_t data_size,
                         std::vector<FrameCandidate>& frames, Findings& findings) {
  IndexEvidence index;
  index.present = sqi.present();
  const bool read = read_index<IndexRecord>(sqi, kIndexRecordSize, &index.records, findings,
                                            [](IndexRecord& record, const uint8_t* at) {
                                              record.offset = int32_t(msgbase::load32(at));
                                              record.id = msgbase::load32(at + 4);
                                              record.hash = msgbase::load32(at + 8);
                                            });
  const uint64_t whole = sqi.size() / kIndexRecordSize;
  if (index.present && whole < header_count) {
    findings.fault(kIndex, "it holds " + std::to_string(whole) + " records, the base header counts " +
                               std::to_string(header_count) + " messages");
  }
  if (!read) return index;
  index.counted = uint32_t(whole < header_count ? whole : header_count);

  // A header that counts no message (its count may be what is damaged) leaves every
  // record to be judged.
  const size_t judged = index.counted > 0 ? index.counted : index.records.size();
  index.judged = judged;
  uint32_t previous = 0;
  bool ascending = true;  // every id it is judged by is above the one before it
  size_t credible_judged = 0;
  std::vector<std::string> faults;
  size_t past_end = 0;  // records that name offsets past the end of the data file
  for (size_t i = 0; i < index.records.size(); ++i) {
    IndexRecord& record = index.records[i];
    if (i < judged && (record.id == 0 || (i > 0 && record.id <= index.records[i - 1].id))) ascending = false;
    FrameCandidate* frame = record.offset < 0 ? nullptr : frame_at(frames, uint64_t(record.offset));
    std::string fault = record_fault(record, frame, data_size);
    if (fault.empty() && i > 0 && record.id <= previous) {
      fault = "does not follow the id " + std::to_string(previous) + " before it";
    }
    if (fault.empty() && frame->indexed) fault = "names the frame at " + std::to_string(record.offset) + " again";
    if (fault.empty()) {
      record.credible = true;
      previous = record.id;
      if (i < judged) ++credible_judged;
      // Marked for now; taken back below when the index is not to be trusted.
      frame->indexed = true;
      frame->index_id = record.id;
      frame->record = uint32_t(i);
      if (i < index.counted && frame->hash != record.hash) {
        faults.push_back(record_text(i, record) + " has the hash " + std::to_string(record.hash) +
                         ", its to name gives " + std::to_string(frame->hash));
      }
    } else {
      if (i < judged && uint64_t(uint32_t(record.offset)) >= data_size) ++past_end;
      if (i < index.counted) faults.push_back(record_text(i, record) + " " + fault);
    }
  }
  // An index of which fewer than half the records that count name a message frame is not
  // this base's (or it is garbage): its ids are not used at all.
  // The records of a data file that was cut name offsets past its end, but their ids
  // still ascend as a whole.
  index.trusted = judged > 0 && (credible_judged * 2 >= judged || (ascending && (credible_judged + past_end) * 2 >= judged));
  if (index.trusted) {
    for (std::string& fault : faults) findings.fault(kIndex, std::move(fault));
  } else {
    if (judged > 0) {
      findings.fault(kIndex, "only " + std::to_string(credible_judged) + " of its " + std::to_string(judged) +
                                 " records name a message frame: it is not this base's index");
    }
    for (IndexRecord& record : index.records) record.credible = false;
    for (FrameCandidate& frame : frames) frame.indexed = false;
  }
  return index;
}

}  // namespace zavik::repair
