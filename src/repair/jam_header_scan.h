// The header layer of a JAM repair: every place in P.jhr where a message header's
// signature and revision stand, and what the header there says, judged against the two
// files alone: its subfields must fill exactly the length it gives them, and its text
// must lie inside P.jdt. The index and the neighbours are weighed later (jam_evidence).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repair/damaged_file.h"

namespace zavik::repair {

enum class HeaderDefect : uint8_t {
  none,
  cut,                // the file ends inside its fixed part
  subfields_past_end, // its subfields run past the end of the header file
  subfields_broken,   // its subfields do not fill the length it gives them
  text_outside,       // its text lies outside the text file
};
std::string defect_text(HeaderDefect defect);

struct HeaderCandidate {
  uint64_t offset = 0;
  uint32_t subfield_length = 0;
  uint32_t number = 0;       // the header's own copy of its number
  uint32_t attributes = 0;
  uint32_t text_offset = 0;
  uint32_t text_length = 0;
  uint32_t msgid_crc = 0;
  uint32_t written = 0;
  uint32_t recipient_crc = 0;  // of its recipient subfield (the empty text's without one)
  HeaderDefect defect = HeaderDefect::none;

  // What the index says of it.
  bool indexed = false;   // a record of a trusted index names it
  uint32_t record = 0;    // that record's position
  bool tiles_start = false;
  bool tiles_end = false;

  // What the choice among overlapping headers made of it.
  enum class Fate : uint8_t { unseen, chosen, stale, overlapped } fate = Fate::unseen;
  uint64_t overlapped_by = 0;

  bool deleted() const;
  bool sound() const { return defect == HeaderDefect::none; }
  // A header that holds a message the rebuilt base can keep.
  bool holds_message() const { return sound() && !deleted(); }
  // The bytes it holds for sure: its fixed part and, when they read as a chain, its subfields.
  uint64_t claim_end() const;
};

// Every header signature of revision 1 at or after `from` in `jhr` (any alignment), in
// file order, each judged; `jdt` is the text file (it may be missing).
std::vector<HeaderCandidate> scan_headers(DamagedFile& jhr, DamagedFile& jdt, uint64_t from);

const HeaderCandidate* header_at(const std::vector<HeaderCandidate>& headers, uint64_t offset);
HeaderCandidate* header_at(std::vector<HeaderCandidate>& headers, uint64_t offset);

// "the header at 2048"
std::string header_place(uint64_t offset);

}  // namespace zavik::repair
