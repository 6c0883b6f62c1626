// The index of a damaged JAM base: its records, which of them name a header, and whether
// the index as a whole is the base's own.
#include <new>

#include "msgbase/jam/jam_layout.h"
#include "msgbase/le_bytes.h"
#include "repair/index_records.h"
#include "repair/jam_evidence.h"

namespace zavik::repair {

using msgbase::jam::kIndexRecordSize;
using msgbase::jam::kNoMessage;

namespace {

const char* const kIndex = "the index";

std::string record_fault(const JamIndexRecord& record, const HeaderCandidate* header, uint64_t header_size) {
  if (header == nullptr) {
    return "names offset " + std::to_string(record.offset) +
           (record.offset >= header_size ? ", past the end of the header file" : ", where no header begins");
  }
  if (header->indexed) return "names " + header_place(record.offset) + " again";
  if (!header->sound() && !header->deleted()) return "names the damaged " + header_place(record.offset).substr(4);
  return "";
}

}  // namespace

JamIndexEvidence walk_jam_index(DamagedFile& jdx, uint64_t header_size, std::vector<HeaderCandidate>& headers,
                                Findings& findings) {
  JamIndexEvidence index;
  index.present = jdx.present();
  if (!read_index<JamIndexRecord>(jdx, kIndexRecordSize, &index.records, findings,
                                  [](JamIndexRecord& record, const uint8_t* at) {
                                    record.crc = msgbase::load32(at);
                                    record.offset = msgbase::load32(at + 4);
                                    record.gap = record.crc == kNoMessage && record.offset == kNoMessage;
                                  })) {
    return index;
  }

  size_t named = 0;     // records that are no gap
  size_t credible = 0;
  size_t past_end = 0;  // records that name offsets past the end of the header file
  bool ascending = true;
  uint32_t previous = 0;
  std::vector<std::string> faults;
  for (size_t i = 0; i < index.records.size(); ++i) {
    JamIndexRecord& record = index.records[i];
    if (record.gap) continue;
    ++named;
    if (record.offset <= previous) ascending = false;
    previous = record.offset;
    HeaderCandidate* header = header_at(headers, record.offset);
    const std::string fault = record_fault(record, header, header_size);
    const std::string position = "record " + std::to_string(i) + " ";
    if (!fault.empty()) {
      if (record.offset >= header_size) ++past_end;
      faults.push_back(position + fault);
      continue;
    }
    record.credible = true;
    ++credible;
    header->indexed = true;
    header->record = uint32_t(i);
    if (header->holds_message() && record.crc != header->recipient_crc) {
      faults.push_back(position + "has the recipient CRC " + std::to_string(record.crc) + ", the header's name gives " +
                       std::to_string(header->recipient_crc));
    }
  }
  // A header file that was cut leaves records past its end, but in the order of the file.
  index.trusted = named > 0 && (credible * 2 >= named || (ascending && (credible + past_end) * 2 >= named));
  if (named == 0) index.trusted = true;  // an empty index, or gaps only: nothing to doubt
  if (index.trusted) {
    for (std::string& fault : faults) findings.fault(kIndex, std::move(fault));
  } else {
    findings.fault(kIndex, "only " + std::to_string(credible) + " of its " + std::to_string(named) +
                               " records name a header: it is not this base's index");
    for (JamIndexRecord& record : index.records) record.credible = false;
    for (HeaderCandidate& header : headers) header.indexed = false;
  }
  return index;
}

}  // namespace zavik::repair
