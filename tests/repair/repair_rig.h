// Repairs of fixture bases in a temporary folder, through the repair of one area as
// zavik-fix runs it, and what the report said.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repair/repair_area.h"

namespace zavik::testing {

struct RepairRun {
  repair::RepairResult result = repair::RepairResult::failed;
  std::string console;
};

// Repairs (or with `dry_run` checks) the base of `area_type` at `path`.
RepairRun run_repair(const std::string& path, uint16_t area_type, bool dry_run = false);

// The numbers of the report's lost messages ("    message 7, ..."), in its order; 0 for
// one whose number is unknown.
std::vector<uint32_t> lost_numbers(const std::string& console);

}  // namespace zavik::testing
