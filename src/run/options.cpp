// The option scan and the help text.
#include "run/options.h"

#include <string_view>

namespace zavik::run {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

// Equal lengths are required first, which keeps `argument[i]` in range and stops "-log" from
// matching a longer "-logs".
bool same_option(std::string_view argument, std::string_view name) {
  if (argument.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lower_ascii(argument[i]) != lower_ascii(name[i])) return false;
  }
  return true;
}

// The tests are separate, not an else chain, and an argument that matches none of them falls
// through without an error, unlike in scan_fix_options. What was set before a `help` or `version`
// stays in `*options`.
ScanResult scan_options(int argc, const char* const* argv, RunOptions* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (same_option(argument, "-sqcfg")) options->use_control_file = false;
    if (same_option(argument, "-nocntr")) options->show_progress = false;
    if (same_option(argument, "-usehw")) options->use_highwater_msg = true;
    // With "-log -usehw" the log path becomes "-usehw", and the next turn also switches the
    // high-water mark on; "-log --help" ends in `help`.
    if (same_option(argument, "-log") && i + 1 < argc) {
      options->log_enabled = true;
      options->log_path = argv[i + 1];  // not consumed: it is scanned as an option next
    }
    if (same_option(argument, "-fidoconfig")) {
      options->use_fidoconfig = true;
      const bool file_follows = i + 1 < argc && argv[i + 1][0] != '-';
      // The file is not consumed, but since it does not begin with "-" it matches no option on the
      // next turn. A later "-fidoconfig" without a file empties the path an earlier one gave.
      options->fidoconfig_path = file_follows ? argv[i + 1] : "";
    }
    if (same_option(argument, "-area")) {
      if (i + 1 >= argc || argv[i + 1][0] == '-') return ScanResult::help;
      // Moving `i` here keeps the mask from being scanned as an option. Each "-area" adds a mask
      // to those before it.
      options->area_masks.emplace_back(argv[++i]);
      continue;
    }
    if (same_option(argument, "-dryrun") || same_option(argument, "--dry-run")) options->dry_run = true;
    if (same_option(argument, "-?")) return ScanResult::help;
    // The usual ways of asking a Linux program for help must never start a run.
    if (same_option(argument, "--help") || same_option(argument, "-h")) return ScanResult::help;
    if (same_option(argument, "--version")) return ScanResult::version;
  }
  return ScanResult::run;
}

void print_help(platform::TextOut& console) {
  console.write("Options:\n\n");
  console.write("-sqcfg              use squish.cfg\n");
  console.write("-nocntr             disable progress indicator\n");
  console.write("-usehw              use 1.msg as highwater storage\n");
  console.write("-log <filename>     use filename for logging\n");
  console.write("-fidoconfig [file]  use the husky configuration\n");
  console.write("-area <mask>        pack only the areas that match mask\n");
  console.write("-dryrun             show what would be killed, change nothing\n");
}

}  // namespace zavik::run
