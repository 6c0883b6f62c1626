// A mail directory for whole-run tests: fixture bases written byte by byte by the test
// builders, a fixed clock, and a run of Zavik in-process inside the directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run/run.h"

#include "support/lastread_records.h"
#include "support/temp_dir.h"

namespace zavik::testing {

struct RunResult {
  int exit_code = -1;
  std::string console;
};

// 15.6.1994 10:00:00. `adjust` may change the run's surroundings before it starts.
RunResult run_zavik_at_noonish(const TempDir& dir, std::vector<const char*> arguments,
                               const std::function<void(run::RunEnvironment&)>& adjust = {});

// The banner and start lines of a run at that time.
std::string start_of_console();


}  // namespace zavik::testing
