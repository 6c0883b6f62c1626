// zavik-fix: checks message areas and repairs the damaged ones. Its options, and the run
// over the bases named on the command line, or over the area list as zavik reads it
// (zavik.ctl, -sqcfg, -fidoconfig, -area), under the same locks as zavik.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text_out.h"
#include "run/options.h"
#include "run/run.h"

namespace zavik::run {

struct FixOptions {
  bool dry_run = false;      // "--dry-run" or "-dryrun": read and report, write nothing
  uint16_t area_type = 0;    // "--type squish|jam|msg|echo"; 0: guessed from what exists
  std::vector<std::string> paths;
  // Without paths: the area list and the masks, as zavik takes them.
  RunOptions list;
  bool list_options = false;  // one of -sqcfg, -fidoconfig, -area or -usehw was given
};

enum class FixScan { run, help, version, wrong };

// Scans argv[1..argc-1]. The options of the area list are zavik's, their names compared
// ignoring the case of A to Z. `wrong` gives the line that says what is wrong.
FixScan scan_fix_options(int argc, const char* const* argv, FixOptions* options, std::string* wrong);

void print_fix_help(platform::TextOut& console);

// The whole run of zavik-fix; gives its exit code: 0 when every base is sound or was
// repaired, 2 when a dry run found damage, 1 when a base could not be checked or repaired
// (or the options or the area list are wrong).
int run_fix(int argc, const char* const* argv, RunEnvironment& environment);

}  // namespace zavik::run
