// The steps that the repair of every kind of area shares: what an interrupted run left
// beside the area is settled first, as a pack settles it; and the report of the check,
// which ends a sound area's repair, and a damaged one's in a dry run.
#pragma once

#include <optional>
#include <string>

#include "arealist/area_list.h"
#include "platform/text_out.h"
#include "repair/findings.h"
#include "repair/repair_area.h"

namespace zavik::repair {

// Before the check. A repair finishes or clears what an interrupted run left in the
// area's directory (lines say what): `failed` when the area must be left alone (a line
// says why), `stop` when the run must end (the line that ends it printed). A dry run
// settles nothing: where a journal records an unfinished replacement of the area, its
// files may be half replaced and a check would say nothing true: `failed` after a line
// that says so. None when the check may go on.
std::optional<RepairResult> before_the_check(const arealist::AreaEntry& entry, bool dry_run,
                                             platform::TextOut& console);

// Prints what the check found: one line for a sound area; for a damaged one its faults,
// the messages lost and what is kept (as a dry run would, with `dry_run`). Gives the
// result that ends the repair here (sound, or damaged in a dry run), or none when the
// repair goes on.
std::optional<RepairResult> report_check(const arealist::AreaEntry& entry, const Findings& findings, bool dry_run,
                                         platform::TextOut& console);

// "PATH: can't VERB the KIND: WHY." Gives `failed`.
RepairResult cannot(const char* verb, const arealist::AreaEntry& entry, const std::string& why,
                    platform::TextOut& console);

}  // namespace zavik::repair
