// The option scan and the help text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_out.h"
#include "run/options.h"
#include "support/case_names.h"

namespace zavik::run {
namespace {

// One row of the table: what is typed after the program name and the complete state the scan must
// leave. Rows are filled by position, so a new field belongs at the end, with a default, or the
// existing rows shift. The two husky fields have defaults, so a row without -fidoconfig can stop
// at log_path and still check that the husky options stayed off.
struct OptionCase {
  std::vector<const char*> arguments;  // after the program name
  // Help and version rows state the options as well, because what was set before the scan ended
  // must be kept.
  ScanResult result;
  bool use_control_file;
  bool show_progress;
  bool use_highwater_msg;
  bool log_enabled;
  std::string log_path;
  bool use_fidoconfig = false;
  std::string fidoconfig_path = "";
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of OptionCase. A
// failing row is then shown as its command line instead of as raw object bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << testing::arguments_text(c.arguments); }

class OptionScan : public ::testing::TestWithParam<OptionCase> {};

// Scans one row into fresh options and compares the result and the seven fields. Because the
// options start from their defaults, the row with no arguments pins those: control file and
// progress on, the rest off.
TEST_P(OptionScan, GivesTheExpectedOptions) {
  const OptionCase& c = GetParam();
  // Slot 0 is the program name, as in main, so an empty row still passes an argc of 1.
  std::vector<const char*> argv{"zavik"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  RunOptions options;
  // EXPECT, not ASSERT, so a wrong result still shows which fields differ.
  EXPECT_EQ(scan_options(int(argv.size()), argv.data(), &options), c.result);
  EXPECT_EQ(options.use_control_file, c.use_control_file);
  EXPECT_EQ(options.show_progress, c.show_progress);
  EXPECT_EQ(options.use_highwater_msg, c.use_highwater_msg);
  EXPECT_EQ(options.log_enabled, c.log_enabled);
  EXPECT_EQ(options.log_path, c.log_path);
  EXPECT_EQ(options.use_fidoconfig, c.use_fidoconfig);
  EXPECT_EQ(options.fidoconfig_path, c.fidoconfig_path);
}

// Rows to trace when the scan changes: "-sqcfg -nocntr -h -usehw" applies the first two and stops
// at -h, so highwater stays off. "-fidoconfig a -fidoconfig" ends with an empty path, because the
// second use clears what the first one stored. "-log -h -log y.log" keeps "-h" as the path,
// because -h is then read as an option and ends the scan. The generated case names drop the dashes
// and must be unique, so a row of just "-help" would clash with the row "--help".
INSTANTIATE_TEST_SUITE_P(
    Table, OptionScan,
    ::testing::Values(
        OptionCase{{}, ScanResult::run, true, true, false, false, ""},
        OptionCase{{"-sqcfg"}, ScanResult::run, false, true, false, false, ""},
        OptionCase{{"-SQCFG", "-NoCntr", "-UseHW"}, ScanResult::run, false, false, true, false, ""},
        OptionCase{{"-log", "zavik.log"}, ScanResult::run, true, true, false, true, "zavik.log"},
        // "-log" does not consume its argument: "-nocntr" is both the name and an option.
        OptionCase{{"-log", "-nocntr"}, ScanResult::run, true, false, false, true, "-nocntr"},
        OptionCase{{"-LOG", "a.log", "-log", "b.log"}, ScanResult::run, true, true, false, true, "b.log"},
        // "-log" as the last argument is ignored.
        OptionCase{{"-nocntr", "-log"}, ScanResult::run, true, false, false, false, ""},
        // Not option names: ignored.
        OptionCase{{"-x", "/?", "-sqcfgx", "-lo", "sqcfg", "-\xC4sqcfg"}, ScanResult::run, true, true, false, false,
                   ""},
        OptionCase{{"-help", "--h", "h", "--?", "-version", "--versions", "-v", "-V", "--help=all", "--version "},
                   ScanResult::run, true, true, false, false, ""},
        // "-?" ends the scan; later arguments are not looked at.
        OptionCase{{"-?", "-sqcfg"}, ScanResult::help, true, true, false, false, ""},
        OptionCase{{"-log", "x.log", "-?"}, ScanResult::help, true, true, false, true, "x.log"},
        OptionCase{{"-log", "-?"}, ScanResult::help, true, true, false, true, "-?"},
        // "-fidoconfig" takes the next argument as its file unless it begins with "-".
        OptionCase{{"-fidoconfig"}, ScanResult::run, true, true, false, false, "", true, ""},
        OptionCase{{"-FidoConfig", "/etc/ftn/config"}, ScanResult::run, true, true, false, false, "", true,
                   "/etc/ftn/config"},
        OptionCase{{"-fidoconfig", "-nocntr", "x"}, ScanResult::run, true, false, false, false, "", true, ""},
        OptionCase{{"-sqcfg", "-fidoconfig", "a", "-fidoconfig", "b"}, ScanResult::run, false, true, false, false,
                   "", true, "b"},
        OptionCase{{"-fidoconfig", "a", "-fidoconfig"}, ScanResult::run, true, true, false, false, "", true, ""},
        OptionCase{{"-fidoconfigx", "a", "-fidoconf"}, ScanResult::run, true, true, false, false, ""},
        // "--help" and "-h" act exactly as "-?".
        OptionCase{{"--help"}, ScanResult::help, true, true, false, false, ""},
        OptionCase{{"-h"}, ScanResult::help, true, true, false, false, ""},
        OptionCase{{"--HELP"}, ScanResult::help, true, true, false, false, ""},
        OptionCase{{"-H", "-sqcfg"}, ScanResult::help, true, true, false, false, ""},
        OptionCase{{"-sqcfg", "-nocntr", "-h", "-usehw"}, ScanResult::help, false, false, false, false, ""},
        OptionCase{{"-log", "x.log", "--help"}, ScanResult::help, true, true, false, true, "x.log"},
        OptionCase{{"-log", "--help"}, ScanResult::help, true, true, false, true, "--help"},
        OptionCase{{"-log", "-h", "-log", "y.log"}, ScanResult::help, true, true, false, true, "-h"},
        // Begins with "-": not the husky configuration's file, but the help.
        OptionCase{{"-fidoconfig", "--help"}, ScanResult::help, true, true, false, false, "", true, ""},
        OptionCase{{"-fidoconfig", "-h", "config"}, ScanResult::help, true, true, false, false, "", true, ""},
        // "--version" ends the scan too; whichever of it and a help option comes first wins.
        OptionCase{{"--version"}, ScanResult::version, true, true, false, false, ""},
        OptionCase{{"--Version", "-sqcfg"}, ScanResult::version, true, true, false, false, ""},
        OptionCase{{"-usehw", "-log", "v.log", "--version", "-?"}, ScanResult::version, true, true, true, true,
                   "v.log"},
        OptionCase{{"-log", "--version"}, ScanResult::version, true, true, false, true, "--version"},
        OptionCase{{"-fidoconfig", "--version"}, ScanResult::version, true, true, false, false, "", true, ""},
        OptionCase{{"-?", "--version"}, ScanResult::help, true, true, false, false, ""},
        OptionCase{{"--help", "--version"}, ScanResult::help, true, true, false, false, ""},
        OptionCase{{"--version", "-h"}, ScanResult::version, true, true, false, false, ""}),
    [](const auto& info) { return testing::arguments_name(info.param.arguments); });

// The comparison is exact, so order, column padding and the blank line after the heading count.
// The start-up tests hold the same text for a whole run, so a change to the help must be made in
// both.
TEST(Help, PrintsTheFourOptionLinesThenTheHuskyLine) {
  platform::StringOut console;
  print_help(console);
  EXPECT_EQ(console.text(),
            "Options:\n\n"
            "-sqcfg              use squish.cfg\n"
            "-nocntr             disable progress indicator\n"
            "-usehw              use 1.msg as highwater storage\n"
            "-log <filename>     use filename for logging\n"
            "-fidoconfig [file]  use the husky configuration\n");
}

}  // namespace
}  // namespace zavik::run
