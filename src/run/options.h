// RunOptions: the settings of the command line, and the scan that fills them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_out.h"

namespace zavik::run {

struct RunOptions {
  bool use_control_file = true;    // "zavik.ctl"; "-sqcfg" switches to "squish.cfg"
  bool show_progress = true;       // "-nocntr" switches the progress counter off
  bool use_highwater_msg = false;  // "-usehw": folder areas keep the high-water mark in 1.msg
  bool log_enabled = false;        // "-log <filename>"
  std::string log_path;
  // "-fidoconfig [FILE]": the areas come from the husky configuration, FILE or the one
  // found in the usual places (empty fidoconfig_path); wins over "-sqcfg".
  bool use_fidoconfig = false;
  std::string fidoconfig_path;
  // "-area MASK", any number of times: only the areas whose tag or path a mask matches.
  std::vector<std::string> area_masks;
  // "-dryrun" or "--dry-run": every area is read as a run reads it, and nothing is written.
  bool dry_run = false;
};

// The first line of the banner, and all that "--version" prints.
inline constexpr char kVersionLine[] = "Zavik version 1.41\n";

// An argument is the option `name`: equal apart from the case of the letters A to Z,
// every other character alike.
bool same_option(std::string_view argument, std::string_view name);

enum class ScanResult { run, help, version };

// Scans argv[1..argc-1]. Option names are compared ignoring the case of A to Z. "-log"
// takes the next argument as the log file name without consuming it; "-log" as the last
// argument is ignored. "-fidoconfig" takes the next argument as its file when it does
// not begin with "-". "-area" takes the next argument as a mask and consumes it; with no
// argument after it, or one that begins with "-", it gives `help`. Stops at "-?",
// "--help" or "-h" and gives `help`, or at "--version" and gives `version`; anything else
// is ignored.
ScanResult scan_options(int argc, const char* const* argv, RunOptions* options);

// "Options:\n\n" and the help lines.
void print_help(platform::TextOut& console);

}  // namespace zavik::run
