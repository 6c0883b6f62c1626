// Whole runs of zavik-fix in-process, inside a mail directory of fixture bases: its
// options and exit codes, the bases named on the command line and the areas of the area
// list, a base held by another program, and a repaired base that zavik then packs.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/fix.h"
#include "run_fixture.h"
#include "support/case_names.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/lock_holder.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// Runs the fixer inside this process and returns its exit code with everything it wrote to the
// console. The argument list is taken by value, so putting the program name in front does not
// alter the caller's copy.
RunResult run_fix_in(const TempDir& dir, std::vector<const char*> arguments) {
  // Must come before the run: the tests and zavik.ctl name bases by paths relative to the mail
  // directory, and the expected messages repeat those relative paths.
  ChangeDir inside(dir.path());
  platform::StringOut console;
  platform::FixedClock clock(platform::DateTime{});
  run::RunEnvironment environment{console, clock, dir.file("tosser.lock")};
  // Argument 0 is the program name, as in main, so the options proper start at index 1.
  arguments.insert(arguments.begin(), "zavik-fix");
  const int code = run::run_fix(int(arguments.size()), arguments.data(), environment);
  return {code, console.text()};
}

// Four messages numbered 1 to 4, each with a text of its own length: id 1 gives 31 x's and a
// return, 32 bytes, and id 4 gives 35.
FixtureBase squish_base() {
  FixtureBase base;
  for (uint32_t id = 1; id <= 4; ++id) {
    FixtureMessage m;
    m.id = id;
    // The ids fall on 4, 7, 10 and 13 June. With the limit of 10 days in zavik.ctl and a run on 15
    // June, the cutoff is 5 June, so the later pack finds message 1 old and the other three young.
    m.arrived = {dos_date(1994, 6, 1 + id * 3), dos_time(12, 0, 0)};
    m.text = std::string(30 + id, 'x') + "\r";
    base.messages.push_back(m);
  }
  return base;
}

// Three messages written on 11, 12 and 13 June, with texts of 21, 41 and 61 bytes including the
// return.
JamFixtureBase jam_base() {
  JamFixtureBase base;
  for (uint32_t n = 1; n <= 3; ++n) {
    JamFixtureMessage m;
    m.written = jam_seconds(1994, 6, 10 + int(n), 12, 0, 0);
    m.text = std::string(20 * n, 'j') + "\r";
    base.messages.push_back(m);
  }
  return base;
}

// echo/sound and echo/broken (its index lost) as Squish bases, jam/news as a JAM base
// whose index was cut short; zavik.ctl lists all three.
class FixRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("echo"));
    fs::create_directories(dir.file("jam"));
    write_squish(dir.file("echo/sound"), squish_base());
    // Only the .sqd is written. The missing .sqi is the whole damage, so its later presence or
    // absence tells whether a repair took place.
    write_file(dir.file("echo/broken.sqd"), build_squish(squish_base()).sqd);
    JamFiles jam = build_jam(jam_base());
    // A JAM index record takes 8 bytes, so one entry is left for three messages. Tests that expect
    // no repair look for this size again.
    jam.jdx.resize(8);
    write_jam_files(dir.file("jam/news"), jam);
    write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ sound\n10 Squish echo/ broken\n10 Jam jam/ news\n");
  }
  TempDir dir;
};

// The cases share one mail directory, since none of them may get as far as touching a base.
TEST_F(FixRun, HelpVersionAndWrongOptions) {
  struct Case {
    std::vector<const char*> arguments;
    int exit_code;
    // Only the start of the console is compared, so a case can stop before the rest of a long
    // message or usage text.
    std::string begins;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: zavik-fix [--dry-run] [--type squish|jam|msg|echo] PATH...\n"},
      {{"--version"}, 0, "Zavik version 1.41\n"},
      {{"--frobnicate"}, 1, "zavik-fix: unknown option --frobnicate. See zavik-fix --help.\n"},
      {{"--type", "lotus", "echo/sound"}, 1, "zavik-fix: unknown type lotus (squish, jam, msg or echo)."},
      {{"-area", "ECHO.*", "echo/sound"}, 1, "zavik-fix: -sqcfg, -fidoconfig, -area and -usehw are for the areas"},
      {{"--type", "jam"}, 1, "zavik-fix: --type tells the kind of the bases at the PATHs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(arguments_text(c.arguments));
    const RunResult run = run_fix_in(dir, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console.substr(0, c.begins.size()), c.begins) << run.console;
  }
  // The last case names no path, and the area list would lead to echo/broken; a missing index
  // shows that the refusal came before any repair.
  EXPECT_FALSE(fs::exists(dir.file("echo/broken.sqi")));
}

// A path may be given bare or with a file's extension in either case; the messages name the base
// without it. A completed repair counts as success, hence exit code 0.
TEST_F(FixRun, NamedBasesAreCheckedAndRepairedInTurn) {
  const RunResult run = run_fix_in(dir, {"echo/sound", "echo/broken.sqd", "jam/news.JHR"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(run.console.find("echo/sound: sound Squish base, 4 messages; nothing to repair.\n"), std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("echo/broken: the Squish base is damaged.\n  the index: echo/broken.sqi is missing\n"
                             "  Kept 4 messages (numbers 1 to 4).\n"
                             "  The damaged files are kept as echo/broken.sqd.damaged.\n  Repaired echo/broken.\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("  Repaired jam/news.\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("\n3 areas checked: 1 sound, 2 repaired.\nDone!\n"), std::string::npos) << run.console;
  EXPECT_TRUE(check_squish(dir.file("echo/broken")).problems.empty());
  EXPECT_TRUE(check_jam(dir.file("jam/news")).problems.empty());

  // Afterwards a run finds every base sound, and zavik packs the repaired ones.
  EXPECT_EQ(run_fix_in(dir, {"echo/sound", "echo/broken", "jam/news"}).exit_code, 0);
  // No configuration option is given, so the areas come from zavik.ctl, which lists the two
  // repaired bases too.
  const RunResult packed = run_zavik_at_noonish(dir, {"-nocntr"});
  EXPECT_EQ(packed.exit_code, 0) << packed.console;
  EXPECT_EQ(packed.console.find("damaged"), std::string::npos) << packed.console;
}

// Exit code 2 sets damage found but left alone apart from a clean result (0) and a failure (1).
TEST_F(FixRun, ADryRunFindingDamageExitsWithTwoAndWritesNothing) {
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.path().filename() != "tosser.lock") found.push_back(entry.path());  // the run's own lock
    }
    // The directory iterator promises no order, so two listings are comparable only once sorted.
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();
  const RunResult run = run_fix_in(dir, {"--dry-run"});
  EXPECT_EQ(run.exit_code, 2) << run.console;
  EXPECT_NE(run.console.find("\n3 areas checked: 1 sound, 2 damaged.\n"), std::string::npos) << run.console;
  EXPECT_EQ(names(), before);
  // The listing compares names, not contents; the size shows that the short index was not
  // rewritten in place.
  EXPECT_EQ(read_file(dir.file("jam/news.jdx")).size(), 8u);
}

// The mask fits echo/broken but neither echo/sound nor jam/news, so the summary counts one area,
// and jam/news keeps its cut index although it is damaged.
TEST_F(FixRun, TheAreaListAndItsMasksChooseTheAreas) {
  const RunResult run = run_fix_in(dir, {"-area", "echo/b*"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(run.console.find("  Repaired echo/broken.\n"), std::string::npos) << run.console;
  EXPECT_EQ(run.console.find("jam/news"), std::string::npos) << run.console;
  EXPECT_EQ(read_file(dir.file("jam/news.jdx")).size(), 8u);
  EXPECT_NE(run.console.find("\n1 area checked: 0 sound, 1 repaired.\n"), std::string::npos) << run.console;
}

// A base that another program holds, or no base at a path: a line names it, the others
// are repaired, and the run ends with 1.
TEST_F(FixRun, ABaseThatCannotBeCheckedEndsWithOne) {
  // The holder lives to the end of the test, so the lock is in place for the whole run.
  FcntlLockHolder holder(dir.file("echo/broken.sqd"));
  // Without the lock the run would simply repair echo/broken and the checks below would mean
  // nothing, so the test stops here.
  ASSERT_TRUE(holder.holding());
  // The repairable base comes last, which proves that the two failures before it do not end the
  // run.
  const RunResult run = run_fix_in(dir, {"echo/broken", "nothing/here", "jam/news"});
  EXPECT_EQ(run.exit_code, 1) << run.console;
  EXPECT_NE(run.console.find("echo/broken: can't check the Squish base: another program holds its lock.\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("nothing/here: no Squish base (nothing/here.sqd), JAM base (nothing/here.jhr) or "
                             "folder area there.\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("  Repaired jam/news.\n"), std::string::npos) << run.console;
  // Neither a new index nor a kept copy exists, so the held base was left as it was.
  EXPECT_FALSE(fs::exists(dir.file("echo/broken.sqi")));
  EXPECT_FALSE(fs::exists(dir.file("echo/broken.sqd.damaged")));
}

}  // namespace
}  // namespace zavik::testing
