// The lines of the report on one base: its faults (a few of each structure, then how
// many more), the messages lost with their number, place and what was broken, and what
// the rebuilt base keeps.
#pragma once

#include <string>
#include <vector>

#include "platform/text_out.h"
#include "repair/findings.h"

namespace zavik::repair {

// At most this many faults of one structure are shown; a line counts the others.
inline constexpr size_t kFaultsShown = 8;

void print_faults(const Findings& findings, platform::TextOut& console);
// "  Lost 2 messages:" (or "  A repair would lose 2 messages:") and a line for each.
void print_lost(const Findings& findings, bool dry_run, platform::TextOut& console);
// "  Kept 118 messages (numbers 1 to 120; 3 given new numbers after the highest)." or the
// dry run's "  A repair would keep ...".
void print_kept(const Findings& findings, bool dry_run, platform::TextOut& console);

// "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& names);

}  // namespace zavik::repair
