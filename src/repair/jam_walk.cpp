// The walk over a damaged JAM base, layer by layer: the base header, the headers found by
// their signature, the index, the choice among overlapping headers, the survivors; and
// the faults of the base header, which only the survivors show.
#include "msgbase/jam/jam_layout.h"
#include "msgbase/le_bytes.h"
#include "repair/jam_evidence.h"
#include "repair/jam_repair.h"
#include "repair/jam_survivors.h"

namespace zavik::repair {

using namespace msgbase::jam;
using msgbase::load32;

platform::Status walk_jam(DamagedFile& jhr, DamagedFile& jdt, DamagedFile& jdx, JamPlan* plan) {
  *plan = JamPlan();
  Findings& findings = plan->findings;
  const char* const kHeader = "the base header";
  const uint64_t size = jhr.size();
  JamHints hints;
  if (size < kBaseHeaderSize) {
    findings.fault(kHeader, "the header file is " + std::to_string(size) + " bytes, shorter than its base header");
  } else if (jhr.read(0, plan->header.data(), kBaseHeaderSize)) {
    plan->header_usable = has_signature(plan->header.data() + kBaseSignature);
    if (!plan->header_usable) findings.fault(kHeader, "it does not begin with the JAM signature");
    hints = {plan->header_usable, load32(plan->header.data() + kBaseNumber)};
  }
  // A missing P.jdt is damage only to the headers that have text; they say so.

  std::vector<HeaderCandidate> headers = scan_headers(jhr, jdt, kBaseHeaderSize);
  const JamIndexEvidence index = walk_jam_index(jdx, size, headers, findings);
  choose_headers(headers, size, findings);
  find_jam_survivors(headers, index, hints, jhr, jdt, plan);
  if (plan->header_usable) {
    const uint32_t active = load32(plan->header.data() + kActiveCount);
    if (active != plan->survivors.size()) {
      findings.fault(kHeader, "it counts " + std::to_string(active) + " active messages, the base holds " +
                                  std::to_string(plan->survivors.size()));
    }
  }
  if (!jhr.error()) return jhr.error();
  if (!jdt.error()) return jdt.error();
  return jdx.error();
}

}  // namespace zavik::repair
