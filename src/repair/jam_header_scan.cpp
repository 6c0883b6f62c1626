// Finding the message headers of a JAM header file by their signature, and judging each.
#include "repair/jam_header_scan.h"

#include <algorithm>
#include <memory>
#include <new>

#include "msgbase/jam/jam_layout.h"
#include "msgbase/le_bytes.h"

namespace zavik::repair {

using namespace msgbase::jam;
using msgbase::load16;
using msgbase::load32;

namespace {

// Searches the header file chunk by chunk for the signature, decodes the fixed part at each hit,
// and once the search is over judges each decoded header against the sizes of both files and its
// own subfields. Hits inside another header's bytes are listed as well; choosing among them is
// left to a later step. The list comes out in ascending offset, which the lookups by offset rely
// on. A header's defect also decides how many bytes it may claim.
constexpr size_t kChunk = 1 << 20;
// A signature and the revision after it: "JAM", a NUL, then 1 as a 16-bit word.
constexpr uint8_t kHeaderStart[6] = {'J', 'A', 'M', 0, 1, 0};

// The caller has checked that the whole fixed part lies within the file. The defect stays `none`,
// which is what sends the header on to `judge`.
HeaderCandidate decode(const uint8_t* fixed, uint64_t offset) {
  HeaderCandidate header;
  header.offset = offset;
  header.subfield_length = load32(fixed + kSubfieldLength);
  header.msgid_crc = load32(fixed + kMsgidCrc);
  header.written = load32(fixed + kDateWritten);
  header.number = load32(fixed + kMessageNumber);
  header.attributes = load32(fixed + kAttributes);
  header.text_offset = load32(fixed + kTextOffset);
  header.text_length = load32(fixed + kTextLength);
  return header;
}

// Walks the subfields: they must fill the length exactly. Notes the recipient's CRC.
bool walk_subfields(const std::vector<uint8_t>& bytes, uint32_t* recipient_crc) {
  *recipient_crc = text_crc(nullptr, 0);
  // Only the first recipient subfield counts; a later one leaves the CRC alone.
  bool recipient_seen = false;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kSubfieldHeaderSize) return false;
    const uint16_t id = load16(bytes.data() + at);
    const uint32_t length = load32(bytes.data() + at + 4);
    at += kSubfieldHeaderSize;
    // Compared with the bytes that remain, not added to `at`, so a huge length cannot wrap round
    // and pass.
    if (length > bytes.size() - at) return false;
    if (id == kRecipientName && !recipient_seen) {
      recipient_seen = true;
      *recipient_crc = text_crc(bytes.data() + at, length);
    }
    at += length;
  }
  return true;
}

// The tests run from the outside in, and the first three failures end the judging: a header with
// broken subfields is not tested for its text.
void judge(DamagedFile& jhr, DamagedFile& jdt, HeaderCandidate* header) {
  const uint64_t subfields_at = header->offset + kFixedSize;
  // The sum is 64-bit, so a length near the 32-bit limit still lands past the end.
  if (subfields_at + header->subfield_length > jhr.size()) {
    header->defect = HeaderDefect::subfields_past_end;
    return;
  }
  std::vector<uint8_t> subfields;
  try {
    // The length is already known to fit in the file, which bounds this allocation; if memory
    // still runs out, the header counts as broken.
    subfields.resize(header->subfield_length);
  } catch (const std::bad_alloc&) {
    header->defect = HeaderDefect::subfields_broken;
    return;
  }
  if (!jhr.read(subfields_at, subfields.data(), subfields.size()) ||
      !walk_subfields(subfields, &header->recipient_crc)) {
    header->defect = HeaderDefect::subfields_broken;
    return;
  }
  // A header without text is sound whatever its text offset says, even when the text file is
  // missing.
  if (header->text_length > 0 &&
      (!jdt.present() || uint64_t(header->text_offset) + header->text_length > jdt.size())) {
    header->defect = HeaderDefect::text_outside;
  }
}

}  // namespace

std::string defect_text(HeaderDefect defect) {
  switch (defect) {
    case HeaderDefect::none:
      return "sound";
    case HeaderDefect::cut:
      return "the header file ends inside it";
    case HeaderDefect::subfields_past_end:
      return "its subfields run past the end of the header file";
    case HeaderDefect::subfields_broken:
      return "its subfields run past its subfield length";
    case HeaderDefect::text_outside:
      return "its text lies outside the text file";
  }
  return "damaged";
}

bool HeaderCandidate::deleted() const { return (attributes & kAttrDeleted) != 0; }

// A length is believed only if the subfields were walked to their end. Otherwise the claim shrinks
// to the fixed part, or to the six signature bytes of a cut header, so that a bad length cannot
// push out the headers after it.
uint64_t HeaderCandidate::claim_end() const {
  if (defect == HeaderDefect::cut) return offset + sizeof kHeaderStart;
  if (defect == HeaderDefect::none || defect == HeaderDefect::text_outside) {
    return offset + kFixedSize + subfield_length;
  }
  return offset + kFixedSize;
}

std::vector<HeaderCandidate> scan_headers(DamagedFile& jhr, DamagedFile& jdt, uint64_t from) {
  std::vector<HeaderCandidate> headers;
  const uint64_t size = jhr.size();
  if (from + sizeof kHeaderStart > size) return headers;
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk + kFixedSize]);
  if (!chunk) return headers;
  for (uint64_t at = from; at + sizeof kHeaderStart <= size; at += kChunk) {
    // Each chunk with the bytes after it that a fixed part beginning in it needs.
    const size_t got = jhr.read_some(at, chunk.get(), kChunk + kFixedSize - 1);
    if (got < sizeof kHeaderStart) break;
    // Counts the positions where a whole signature fits in what was read, at most one chunk: 100
    // bytes read give 95. Positions beyond the chunk belong to the next round, so no header is
    // listed twice.
    const size_t starts = std::min<size_t>(kChunk, got - sizeof kHeaderStart + 1);
    const uint8_t* begin = chunk.get();
    const uint8_t* end = begin + starts + sizeof kHeaderStart - 1;
    // The search goes on one byte after a hit, not after the header's stated length, which may be
    // wrong. Without a hit it returns `end`, which ends the loop.
    for (const uint8_t* found = std::search(begin, end, kHeaderStart, kHeaderStart + sizeof kHeaderStart);
         found < begin + starts; found = std::search(found + 1, end, kHeaderStart, kHeaderStart + sizeof kHeaderStart)) {
      const uint64_t offset = at + uint64_t(found - begin);
      // The fixed part would run past the file, so nothing is decoded, and the defect set here
      // keeps `judge` away.
      if (offset + kFixedSize > size) {
        HeaderCandidate cut;
        cut.offset = offset;
        cut.defect = HeaderDefect::cut;
        headers.push_back(cut);
        continue;
      }
      headers.push_back(decode(found, offset));
    }
  }
  for (HeaderCandidate& header : headers) {
    if (header.defect == HeaderDefect::none) judge(jhr, jdt, &header);
  }
  return headers;
}

// A binary search: the list must be sorted by offset. Null when no header begins exactly there.
const HeaderCandidate* header_at(const std::vector<HeaderCandidate>& headers, uint64_t offset) {
  auto it = std::lower_bound(headers.begin(), headers.end(), offset,
                             [](const HeaderCandidate& header, uint64_t at) { return header.offset < at; });
  return it != headers.end() && it->offset == offset ? &*it : nullptr;
}

HeaderCandidate* header_at(std::vector<HeaderCandidate>& headers, uint64_t offset) {
  // Casting const away is sound because the list came in as non-const.
  return const_cast<HeaderCandidate*>(header_at(static_cast<const std::vector<HeaderCandidate>&>(headers), offset));
}

std::string header_place(uint64_t offset) { return "the header at " + std::to_string(offset); }

}  // namespace zavik::repair
