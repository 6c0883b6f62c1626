// The choice among the headers of a damaged JAM header file that cannot all be what they
// say: a signature that is only bytes of another header's subfields, a header whose
// subfield length runs over the next one. The headers with the most evidence are placed
// first, and each later one must fit around them.
#include <algorithm>
#include <map>
#include <numeric>

#include "msgbase/jam/jam_layout.h"
#include "repair/jam_evidence.h"

namespace zavik::repair {

using msgbase::jam::kBaseHeaderSize;

namespace {

// Settles which header candidates may stand together, then reports what the settled layout leaves
// unexplained. Each candidate is first checked for neighbours that meet it exactly, which together
// with the index marks gives its weight. Candidates are then placed from heaviest to lightest, and
// a last pass in file order writes the faults. The list must be sorted by offset and already carry
// its index marks.
const char* const kHeaders = "the headers";

// An index mark outweighs both neighbours together: 4 against 1 + 1.
int weight(const HeaderCandidate& header) {
  return (header.indexed ? 4 : 0) + (header.tiles_start ? 1 : 0) + (header.tiles_end ? 1 : 0);
}

void mark_tiling(std::vector<HeaderCandidate>& headers, uint64_t header_size) {
  std::vector<uint64_t> ends;
  for (const HeaderCandidate& header : headers) ends.push_back(header.claim_end());
  std::sort(ends.begin(), ends.end());
  for (HeaderCandidate& header : headers) {
    // A header's own end lies beyond its offset, so it cannot vouch for itself here.
    header.tiles_start = header.offset == kBaseHeaderSize || std::binary_search(ends.begin(), ends.end(), header.offset);
    header.tiles_end = header.claim_end() == header_size || header_at(headers, header.claim_end()) != nullptr;
  }
}

}  // namespace

void choose_headers(std::vector<HeaderCandidate>& headers, uint64_t header_size, Findings& findings) {
  mark_tiling(headers, header_size);
  std::vector<size_t> order(headers.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Stable, so that among equal weights the header earlier in the file is placed first.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return weight(headers[a]) > weight(headers[b]); });
  std::map<uint64_t, uint64_t> chosen;  // offset -> end
  for (size_t position : order) {
    HeaderCandidate& header = headers[position];
    // The chosen ranges never overlap, so only the nearest on each side needs a test. Ends are
    // exclusive: beside a chosen 1024 to 1200, a header at 1100 is refused and one at 1200 fits.
    auto after = chosen.upper_bound(header.offset);
    if (after != chosen.begin() && header.offset < std::prev(after)->second) {
      // A stale header gets no fault below; an overlapped one does unless it is deleted.
      header.fate = header.indexed ? HeaderCandidate::Fate::overlapped : HeaderCandidate::Fate::stale;
      header.overlapped_by = std::prev(after)->first;
      continue;
    }
    if (after != chosen.end() && header.claim_end() > after->first) {
      header.fate = HeaderCandidate::Fate::overlapped;
      header.overlapped_by = after->first;
      continue;
    }
    header.fate = HeaderCandidate::Fate::chosen;
    chosen.emplace(header.offset, header.claim_end());
  }

  uint64_t covered = kBaseHeaderSize;
  for (const HeaderCandidate& header : headers) {
    if (header.fate == HeaderCandidate::Fate::overlapped && !header.deleted()) {
      findings.fault(kHeaders, header_place(header.offset) + " and " + header_place(header.overlapped_by) +
                                   " overlap; only one of them is kept");
      continue;
    }
    if (header.fate != HeaderCandidate::Fate::chosen) continue;
    if (header.offset > covered) {
      findings.fault(kHeaders, "bytes " + std::to_string(covered) + " to " + std::to_string(header.offset) +
                                   " hold no header");
    }
    // Where the subfields are broken this is only the end of the fixed part, so the bytes after it
    // count as holding no header.
    covered = header.claim_end();
    if (!header.sound() && !header.deleted()) {
      findings.fault(kHeaders, header_place(header.offset) + ": " + defect_text(header.defect));
    }
  }
  if (covered < header_size) {
    findings.fault(kHeaders, "bytes " + std::to_string(covered) + " to " + std::to_string(header_size) +
                                 " hold no header");
  }
}

}  // namespace zavik::repair
