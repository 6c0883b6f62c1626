// Which headers of a damaged JAM base hold messages that the rebuilt base keeps, under
// which numbers, and which messages are lost.
#include "repair/jam_survivors.h"

#include <algorithm>
#include <map>
#include <set>

#include "msgbase/jam/jam_layout.h"

namespace zavik::repair {

using msgbase::jam::kFixedSize;

namespace {

// A header's own number is taken, where no index record gives one, only this far outside
// the numbers the index and the headers found could give.
constexpr uint64_t kNumberSlack = 1024;

std::string message_text(uint32_t number, uint64_t offset) {
  return "message " + std::to_string(number) + " (" + header_place(offset) + ")";
}

// Two headers are copies of one message: the same message id and date written (a header
// that grew and was written anew, its old copy not marked deleted), or the same bytes.
bool same_message(DamagedFile& jhr, DamagedFile& jdt, const HeaderCandidate& a, const HeaderCandidate& b) {
  if (a.msgid_crc != 0xFFFFFFFF && a.msgid_crc == b.msgid_crc && a.written == b.written) return true;
  return a.subfield_length == b.subfield_length && a.text_length == b.text_length &&
         same_stretch(jhr, a.offset + kFixedSize, jhr, b.offset + kFixedSize, a.subfield_length) &&
         same_stretch(jdt, a.text_offset, jdt, b.text_offset, a.text_length);
}

// The base message number the index and the headers' own numbers agree on: the damaged
// header's, unless no header agrees with it and the headers agree on another.
uint32_t agreed_base_number(const std::vector<HeaderCandidate>& headers, const JamHints& hints, uint64_t records,
                            Findings& findings) {
  std::map<uint32_t, size_t> votes;
  size_t agreeing = 0;
  for (const HeaderCandidate& header : headers) {
    if (!header.indexed || !header.holds_message() || header.number <= header.record) continue;
    const uint32_t base = header.number - header.record;
    ++votes[base];
    if (hints.usable && base == hints.base_number) ++agreeing;
  }
  if (hints.usable && hints.base_number != 0 && (agreeing > 0 || votes.empty())) return hints.base_number;
  uint32_t best = hints.usable && hints.base_number != 0 ? hints.base_number : 1;
  size_t most = 0;
  for (const auto& [base, count] : votes) {
    if (count > most) {
      best = base;
      most = count;
    }
  }
  // An empty base may say 0; a base with records may not.
  if (hints.usable && best != hints.base_number && (records > 0 || !votes.empty())) {
    findings.fault("the base header", "its base message number is " + std::to_string(hints.base_number) +
                                          (votes.empty() ? std::string()
                                                         : ", the headers' own numbers give " + std::to_string(best)));
  }
  return best;
}

}  // namespace

void find_jam_survivors(std::vector<HeaderCandidate>& headers, const JamIndexEvidence& index, const JamHints& hints,
                        DamagedFile& jhr, DamagedFile& jdt, JamPlan* plan) {
  Findings& findings = plan->findings;
  const uint64_t records = index.trusted ? index.records.size() : 0;
  const uint32_t base = agreed_base_number(headers, hints, records, findings);
  const auto indexed_number = [&](uint64_t record) { return uint64_t(base) + record; };

  // Each header's number: its index record's place, else its own where that is plausible.
  const uint64_t lowest_plausible = base > headers.size() + kNumberSlack ? base - headers.size() - kNumberSlack : 1;
  const uint64_t highest_plausible = uint64_t(base) + records + headers.size() + kNumberSlack;
  const auto number_of = [&](const HeaderCandidate& header) -> uint64_t {
    if (header.indexed) return indexed_number(header.record);
    if (header.number >= lowest_plausible && header.number <= highest_plausible) return header.number;
    return 0;
  };

  // The numbers a trusted index gives to the offsets it names, whatever stands there.
  std::map<uint64_t, uint64_t> index_numbers;
  for (uint64_t i = 0; i < records; ++i) {
    if (!index.records[i].gap) index_numbers.emplace(index.records[i].offset, indexed_number(i));
  }
  const auto lost_number = [&](const HeaderCandidate& header) {
    uint64_t number = number_of(header);
    if (auto it = index_numbers.find(header.offset); number == 0 && it != index_numbers.end()) number = it->second;
    return uint32_t(std::min<uint64_t>(number, UINT32_MAX));
  };
  std::set<uint64_t> lost_headers;
  std::vector<const HeaderCandidate*> live;
  // What the index says of the number a header gives itself, when the index does not
  // name that header: a gap there deleted the message; another header there replaced it
  // (this one is an older copy).
  const auto record_for = [&](const HeaderCandidate& header) -> const JamIndexRecord* {
    if (header.indexed || header.number < base || uint64_t(header.number - base) >= records) return nullptr;
    return &index.records[header.number - base];
  };
  for (const HeaderCandidate& header : headers) {
    if (header.deleted()) continue;
    if (header.fate == HeaderCandidate::Fate::chosen && header.holds_message()) {
      if (const JamIndexRecord* record = record_for(header); record != nullptr) {
        if (record->gap) continue;
        const HeaderCandidate* named = header_at(headers, record->offset);
        if (record->credible && named != nullptr && named->holds_message()) {
          findings.fault("the headers", header_place(header.offset) + " is an older copy of message " +
                                            std::to_string(header.number) + ", which the index names at " +
                                            std::to_string(record->offset) + "; it is not kept");
          continue;
        }
      }
      live.push_back(&header);
    } else if (header.fate == HeaderCandidate::Fate::chosen || header.fate == HeaderCandidate::Fate::overlapped) {
      findings.lose(lost_number(header), header_place(header.offset),
                    header.fate == HeaderCandidate::Fate::chosen ? defect_text(header.defect)
                                                                 : "it overlaps " + header_place(header.overlapped_by));
      lost_headers.insert(header.offset);
    }
  }

  // One header for each number: the one the index names, else the last in the file (a
  // header written anew follows its old copy). Another copy of the same message goes; a
  // different message under that number gets a new one.
  std::stable_sort(live.begin(), live.end(), [&](const HeaderCandidate* a, const HeaderCandidate* b) {
    const uint64_t na = number_of(*a), nb = number_of(*b);
    if (na != nb) return na < nb;
    if (a->indexed != b->indexed) return a->indexed;
    return a->offset > b->offset;
  });
  std::vector<JamSurvivor> survivors;
  std::vector<const HeaderCandidate*> renumber;
  uint64_t highest = records == 0 ? 0 : indexed_number(records - 1);
  const HeaderCandidate* holder = nullptr;
  for (const HeaderCandidate* header : live) {
    const uint64_t number = number_of(*header);
    if (number == 0) {
      renumber.push_back(header);
      continue;
    }
    if (holder != nullptr && number_of(*holder) == number) {
      if (same_message(jhr, jdt, *holder, *header)) {
        findings.fault("the headers", header_place(header->offset) + " holds another copy of message " +
                                          std::to_string(number) + "; the one at " + std::to_string(holder->offset) +
                                          " is kept");
        continue;
      }
      findings.fault("the headers", header_place(header->offset) + " gives the number " + std::to_string(number) +
                                        " of the message at " + std::to_string(holder->offset) + " to another message");
      renumber.push_back(header);
      continue;
    }
    holder = header;
    highest = std::max(highest, number);
    survivors.push_back({header->offset, header->subfield_length, header->text_offset, header->text_length,
                         uint32_t(number), header->recipient_crc});
  }
  std::sort(renumber.begin(), renumber.end(),
            [](const HeaderCandidate* a, const HeaderCandidate* b) { return a->offset < b->offset; });
  for (const HeaderCandidate* header : renumber) {
    if (highest >= UINT32_MAX) {
      findings.lose(0, header_place(header->offset), "no number is left for it above the highest");
      continue;
    }
    ++highest;
    survivors.push_back({header->offset, header->subfield_length, header->text_offset, header->text_length,
                         uint32_t(highest), header->recipient_crc});
    ++findings.renumbered;
  }
  std::sort(survivors.begin(), survivors.end(),
            [](const JamSurvivor& a, const JamSurvivor& b) { return a.number < b.number; });

  // The messages the index named that no header shows any more.
  std::set<uint32_t> numbers;
  for (const JamSurvivor& survivor : survivors) numbers.insert(survivor.number);
  if (index.trusted) {
    for (size_t i = 0; i < index.records.size(); ++i) {
      const JamIndexRecord& record = index.records[i];
      if (record.gap || record.credible || indexed_number(i) > UINT32_MAX) continue;
      const uint32_t number = uint32_t(indexed_number(i));
      const HeaderCandidate* header = header_at(headers, record.offset);
      if (numbers.count(number) != 0 || lost_headers.count(record.offset) != 0 ||
          (header != nullptr && (header->holds_message() || header->deleted()))) {
        continue;
      }
      findings.lose(number, "index record " + std::to_string(i) + ", offset " + std::to_string(record.offset),
                    record.offset >= jhr.size() ? "it lies past the end of the header file" : "no header begins there");
    }
    for (const HeaderCandidate* header : live) {
      if (header->indexed) continue;
      const uint64_t number = number_of(*header);
      findings.fault("the index", (number == 0 ? "the message at " + std::to_string(header->offset)
                                               : message_text(uint32_t(number), header->offset)) +
                                      " is missing from it");
    }
  }

  const uint32_t active = uint32_t(survivors.size());
  plan->base_number = survivors.empty() ? std::max<uint32_t>(base, 1)
                                        : std::min<uint32_t>(std::max<uint32_t>(base, 1), survivors.front().number);
  findings.kept = active;
  findings.lowest = survivors.empty() ? 0 : survivors.front().number;
  findings.highest = survivors.empty() ? 0 : survivors.back().number;
  plan->survivors = std::move(survivors);
}

}  // namespace zavik::repair
