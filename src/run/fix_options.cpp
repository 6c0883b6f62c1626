// The options of zavik-fix and its help text.
#include <string_view>

#include "msgbase/msgbase.h"
#include "run/fix.h"

namespace zavik::run {

namespace {

// The type names are compared as written, case included, so "jam" is found and "JAM" is refused,
// unlike the options that go through same_option. `*type` is written only on a match; a refused
// name leaves the caller's value as it was.
bool type_named(std::string_view name, uint16_t* type) {
  if (name == "squish") {
    *type = msgbase::AREA_SQUISH;
  } else if (name == "jam") {
    *type = msgbase::AREA_JAM;
  } else if (name == "msg") {
    *type = msgbase::AREA_MSGDIR;
  } else if (name == "echo") {
    *type = msgbase::AREA_MSGDIR | msgbase::AREA_ECHO;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Fields are filled as the arguments are met, so after `help`, `version` or `wrong` `*options` may
// be half filled; run_fix returns then without using it. Rules that concern the whole command line
// wait until the loop is done.
FixScan scan_fix_options(int argc, const char* const* argv, FixOptions* options, std::string* wrong) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // The answer comes at once: arguments after this one are not looked at, but a wrong one before
    // it has already ended the scan.
    if (argument == "--help" || argument == "-h" || argument == "-?") return FixScan::help;
    if (argument == "--version") return FixScan::version;
    if (argument == "--dry-run" || same_option(argument, "-dryrun")) {
      options->dry_run = true;
    } else if (argument == "--type") {
      // The bound is tested first, so type_named sees only an argument that exists; the message
      // repeats the test to tell a missing type from an unknown one.
      if (i + 1 >= argc || !type_named(argv[i + 1], &options->area_type)) {
        *wrong = i + 1 >= argc ? "--type wants a type: squish, jam, msg or echo"
                               : "unknown type " + std::string(argv[i + 1]) + " (squish, jam, msg or echo)";
        return FixScan::wrong;
      }
      // type_named looked ahead without moving `i`. Without this step the "jam" of "--type jam"
      // would be scanned next and added to the paths.
      ++i;
    } else if (same_option(argument, "-usehw")) {
      options->list.use_highwater_msg = true;  // the folder areas of the list are echo folders
      options->list_options = true;
    } else if (same_option(argument, "-sqcfg")) {
      options->list.use_control_file = false;
      options->list_options = true;
    } else if (same_option(argument, "-fidoconfig")) {
      options->list.use_fidoconfig = true;
      options->list_options = true;
      // "-fidoconfig -usehw" leaves "-usehw" for the next turn. Any argument not beginning with
      // "-" is taken as the file, so a PATH cannot directly follow a bare "-fidoconfig".
      if (i + 1 < argc && argv[i + 1][0] != '-') options->list.fidoconfig_path = argv[++i];
    } else if (same_option(argument, "-area")) {
      if (i + 1 >= argc || argv[i + 1][0] == '-') {
        *wrong = "-area wants a mask";
        return FixScan::wrong;
      }
      options->list.area_masks.emplace_back(argv[++i]);
      options->list_options = true;
    } else if (!argument.empty() && argument[0] == '-') {
      *wrong = "unknown option " + std::string(argument);
      return FixScan::wrong;
    } else {
      // An empty argument also lands here, as the branch above tests for it before reading its
      // first character.
      options->paths.emplace_back(argument);
    }
  }
  // Tested after the loop because a PATH may stand before or after these options. run_fix reads
  // the area list only when there are no paths, so the two together would leave the list options
  // without effect.
  if (!options->paths.empty() && options->list_options) {
    *wrong = "-sqcfg, -fidoconfig, -area and -usehw are for the areas of the area list; they are not given with a PATH";
    return FixScan::wrong;
  }
  // In a run over the list each entry brings its own type, and `area_type` is read only for paths.
  if (options->paths.empty() && options->area_type != 0) {
    *wrong = "--type tells the kind of the bases at the PATHs; give a PATH with it";
    return FixScan::wrong;
  }
  return FixScan::run;
}

void print_fix_help(platform::TextOut& console) {
  console.write(
      "Usage: zavik-fix [--dry-run] [--type squish|jam|msg|echo] PATH...\n"
      "       zavik-fix [--dry-run] [-sqcfg | -fidoconfig [file]] [-area <mask>]... [-usehw]\n"
      "Checks Squish bases, JAM bases and folder areas and repairs the damaged ones. A\n"
      "repaired base keeps every message whose bytes survived, under its number; it\n"
      "replaces the damaged base whole, and the damaged files are kept beside it as\n"
      "FILE.damaged. PATH is a base without its extension, or an area folder. Without\n"
      "PATH every area of the area list is checked, as zavik reads it.\n"
      "\n"
      "--dry-run           check and report, change nothing\n"
      "--type <type>       squish, jam, msg (a folder) or echo (a folder whose 1.msg\n"
      "                    holds the high-water mark); guessed when not given\n"
      "-sqcfg              use squish.cfg\n"
      "-fidoconfig [file]  use the husky configuration\n"
      "-area <mask>        check only the areas that match mask\n"
      "-usehw              the list's folder areas keep the high-water mark in 1.msg\n"
      "\n"
      "Exit codes: 0 every base sound or repaired, 2 a dry run found damage, 1 a base\n"
      "could not be checked or repaired.\n");
}

}  // namespace zavik::run
