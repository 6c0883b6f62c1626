// Whole runs with the sysop's controls: the husky read rules (-killRead, -keepUnread and
// their -no... forms, from the area line and its templates) over a Squish, a JAM and a
// folder area; -area masks over tags and paths; the dry run, which must leave every byte
// of the mail directory as it was and reach the counts of a real run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "run_fixture.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// Every area holds six messages: 1 and 2 arrived before the cutoff of 10 days (5.6.1994),
// the others after it; the odd ones have been read.
constexpr int kMessages = 6;
bool is_old(int number) { return number <= 2; }
bool is_read(int number) { return number % 2 == 1; }
int arrival_day(int number) { return is_old(number) ? number : 8 + number; }

std::string text_of(int number) { return "Text " + std::to_string(number) + "\r"; }

FixtureBase squish_base() {
  FixtureBase base;
  for (int n = 1; n <= kMessages; ++n) {
    FixtureMessage m;
    m.id = uint32_t(n);
    m.attributes = is_read(n) ? 0x0004 : 0;
    m.arrived = {dos_date(1994, 6, arrival_day(n)), dos_time(12, 0, 0)};
    m.text = text_of(n);
    base.messages.push_back(m);
  }
  return base;
}

JamFixtureBase jam_base() {
  JamFixtureBase base;
  base.created = jam_seconds(1994, 1, 1, 0, 0, 0);
  for (int n = 1; n <= kMessages; ++n) {
    JamFixtureMessage m;
    m.written = m.processed = jam_seconds(1994, 6, arrival_day(n), 12, 0, 0);
    m.attributes = is_read(n) ? 0x00000008 : 0;
    m.text = text_of(n);
    base.messages.push_back(m);
  }
  return base;
}

FixtureMsgFile msg_file(int number) {
  FixtureMsgFile m;
  m.arrived = m.written = {dos_date(1994, 6, arrival_day(number)), dos_time(12, 0, 0)};
  m.attributes = is_read(number) ? 0x0004 : 0;
  m.text = text_of(number);
  return m;
}

// The templates give echo areas -p 10 -keepUnread; the group K.* adds -killRead.
const char kConfig[] =
    "Address 2:5020/1\n"
    "EchoAreaDefaults -b Squish -p 10 -keepUnread\n"
    "AreaGroup killers K.*\n"
    "AreaGroupDefaults killers -killRead\n"
    "EchoArea KEEP echo/keep -$m 2\n"
    "EchoArea K.BOTH echo/k\n"
    "EchoArea K.UNDONE echo/plain -NoKillRead -nokeepUnread\n"
    "NetmailArea NET msg/net -b Msg -p 10 -killRead -$m 1\n"
    "LocalArea JAM.KILL jam/kill -killRead\n"
    "EchoArea JAM.BOTH jam/both -b Jam -KILLREAD -$m 1\n";

// Each area's -nocntr line of a run over kConfig, by path, in the order of the list.
const std::vector<std::pair<std::string, std::string>> kAreaLines = {
    {"echo/keep", " < 5.6.1994  Packing: echo/keep  3 messages killed\n"},
    {"echo/k", " < 5.6.1994  Packing: echo/k  3 messages killed\n"},
    {"echo/plain", " < 5.6.1994  Packing: echo/plain  2 messages killed\n"},
    {"msg/net/", " < 5.6.1994  Packing: msg/net/  5 messages killed\n"},
    {"jam/kill", " < no age limit  Packing: jam/kill  3 messages killed\n"},
    {"jam/both", " < 5.6.1994  Packing: jam/both  3 messages killed\n"},
};

class ControlsRun : public ::testing::Test {
 protected:
  void SetUp() override { make_mail(dir); }

  static void make_mail(const TempDir& where) {
    for (const char* folder : {"etc", "echo", "jam", "msg/net"}) fs::create_directories(where.file(folder));
    for (const char* base : {"echo/keep", "echo/k", "echo/plain"}) write_squish(where.file(base), squish_base());
    write_file(where.file("echo/keep.sql"), records32({0, 2, 3, 6}));
    for (const char* base : {"jam/kill", "jam/both"}) write_jam(where.file(base), jam_base());
    for (int n = 1; n <= kMessages; ++n) write_msg_file(where.file("msg/net/" + std::to_string(n) + ".msg"), msg_file(n));
    write_file(where.file("msg/net/lastread"), records16({6, 3}));
    write_file(where.file("etc/config"), kConfig);
  }

  // Every file and folder below the mail directory: its bytes and its permission bits.
  static std::map<std::string, std::string> snapshot(const TempDir& where) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(where.path())) {
      const std::string mode = std::to_string(int(fs::symlink_status(entry.path()).permissions()));
      files[entry.path().string()] = entry.is_regular_file() ? mode + ":" + read_file(entry.path().string()) : mode;
    }
    files.erase(where.file("tosser.lock"));  // the lock the run takes, not a file of the system
    return files;
  }

  std::string survivors(const std::string& path) const {
    std::string texts;
    if (fs::exists(dir.file(path + ".sqd"))) {
      SquishReport report = check_squish(dir.file(path));
      EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
      for (const CheckedMessage& message : report.messages) texts += message.text;
    } else if (fs::exists(dir.file(path + ".jhr"))) {
      JamReport report = check_jam(dir.file(path));
      EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
      for (const JamCheckedMessage& message : report.messages) texts += message.text;
    } else {
      for (int n = 1; fs::exists(dir.file(path + std::to_string(n) + ".msg")); ++n) {
        texts += read_file(dir.file(path + std::to_string(n) + ".msg")).substr(190);
      }
    }
    return texts;
  }

  TempDir dir;
};

std::string texts(std::vector<int> numbers) {
  std::string all;
  for (int n : numbers) all += text_of(n);
  return all;
}

std::string lines_of(const std::vector<std::string>& paths) {
  std::string lines;
  for (const auto& [path, line] : kAreaLines) {
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) lines += line;
  }
  return lines;
}

TEST_F(ControlsRun, TheReadRulesKeepUnreadAndDropReadOverEveryKindOfBase) {
  RunResult run = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "-nocntr", "-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  std::string console = start_of_console();
  for (const auto& [path, line] : kAreaLines) console += line;
  EXPECT_EQ(run.console, console + "Done!\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/keep 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/k 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/plain 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 msg/net/ 5 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < no age limit jam/kill 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 jam/both 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik Done!\r\n");

  // -keepUnread from the template keeps old unread 2; the count limit may only drop 3 and 5.
  EXPECT_EQ(survivors("echo/keep"), texts({2, 4, 6}));
  EXPECT_EQ(read_records32(dir.file("echo/keep.sql")), (std::vector<uint32_t>{0, 1, 1, 3}));
  // Both rules through the group's template: read ones go, unread ones stay.
  EXPECT_EQ(survivors("echo/k"), texts({2, 4, 6}));
  // Both undone: the age alone decides.
  EXPECT_EQ(survivors("echo/plain"), texts({3, 4, 5, 6}));
  // -killRead and a count of 1 (netmail takes no template): of the young unread 4 and 6, 6.
  EXPECT_EQ(survivors("msg/net/"), texts({6}));
  EXPECT_EQ(read_records16(dir.file("msg/net/lastread")), (std::vector<uint16_t>{1, 0}));
  // -killRead alone packs an area with no limit: no age limit, the read ones go.
  EXPECT_EQ(survivors("jam/kill"), texts({2, 4, 6}));
  // Unread messages stay beyond the count limit.
  EXPECT_EQ(survivors("jam/both"), texts({2, 4, 6}));
}

TEST_F(ControlsRun, AreaMasksChooseByTagOrPath) {
  struct Case {
    std::vector<const char*> masks;
    std::vector<std::string> packed;
    std::string unmatched_lines;
  };
  const Case cases[] = {
      {{"-area", "k.*"}, {"echo/k", "echo/plain"}, ""},                       // a tag, case ignored
      {{"-area", "jam/*"}, {"jam/kill", "jam/both"}, ""},                     // a path
      {{"-area", "KEEP", "-area", "msg/net/"}, {"echo/keep", "msg/net/"}, ""},  // two masks
      {{"-area", "*/[bk]*"}, {"echo/keep", "echo/k", "jam/kill", "jam/both"}, ""},  // * matches a /
      {{"-area", "NOTHING", "-Area", "KEEP"}, {"echo/keep"}, " No area matched -area NOTHING.\n"},
      {{"-area", "JAM/*", "-area", "msg/net"}, {}, " No area matched -area JAM/*.\n No area matched -area msg/net.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.masks));
    TempDir fresh;
    make_mail(fresh);
    std::vector<const char*> arguments = {"-fidoconfig", "etc/config", "-nocntr", "-log", "zavik.log"};
    arguments.insert(arguments.end(), c.masks.begin(), c.masks.end());
    RunResult run = run_zavik_at_noonish(fresh, arguments);
    EXPECT_EQ(run.exit_code, c.unmatched_lines.empty() ? 0 : 1);
    EXPECT_EQ(run.console, start_of_console() + lines_of(c.packed) + c.unmatched_lines + "Done!\n");
    const std::string log = read_file(fresh.file("zavik.log"));
    EXPECT_EQ(log.substr(log.size() - 7), "Done!\r\n");
    for (const auto& [path, line] : kAreaLines) {
      const bool chosen = std::find(c.packed.begin(), c.packed.end(), path) != c.packed.end();
      EXPECT_EQ(log.find(" " + path + " ") != std::string::npos, chosen) << path;
    }
  }
}

TEST_F(ControlsRun, AreaMasksOverTheTosserConfigurationAndTheControlFile) {
  write_file(dir.file("squish.cfg"),
             "Address 2:5020/1\n"
             "EchoArea KEEP echo/keep -$d10\n"
             "EchoArea PLAIN echo/plain -$m1\n");
  write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ keep\n10 Squish echo/ k\n");
  const std::string skipped = "Area echo/plain not Squish type, skipping.\n";
  const std::string keep = " < 5.6.1994  Packing: echo/keep  2 messages killed\n";
  struct Case {
    std::vector<const char*> arguments;
    std::string lines;
    int exit_code;
  };
  const Case cases[] = {
      {{"-sqcfg", "-area", "keep"}, keep, 0},       // the skipping line of an area not chosen goes
      {{"-sqcfg", "-area", "PLAIN"}, skipped, 0},   // a chosen area keeps it
      {{"-area", "echo/kee?"}, keep, 0},            // zavik.ctl: the path
      {{"-area", "KEEP"}, " No area matched -area KEEP.\n", 1},  // and no tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    SetUp();
    std::vector<const char*> arguments = c.arguments;
    arguments.push_back("-nocntr");
    RunResult run = run_zavik_at_noonish(dir, arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, start_of_console() + c.lines + "Done!\n");
  }
}

// The dry run's line for an area of kAreaLines: "Checking:" and "K of N messages would
// be killed" in place of "Packing:" and "K messages killed".
std::string dry_line(const std::string& run_line) {
  std::string line = run_line;
  line.replace(line.find("Packing:"), 8, "Checking:");
  const size_t killed = line.find(" messages killed");
  line.replace(killed, std::string::npos, " of " + std::to_string(kMessages) + " messages would be killed\n");
  return line;
}

TEST_F(ControlsRun, ADryRunChangesNoByteAndCountsWhatARunKills) {
  TempDir copy;
  make_mail(copy);
  const auto before = snapshot(dir);
  RunResult dry = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "-dryrun", "-log", "zavik.log"});
  EXPECT_EQ(dry.exit_code, 0);
  std::string console = start_of_console();
  for (const auto& [path, line] : kAreaLines) console += dry_line(line);
  EXPECT_EQ(dry.console, console + " Would kill 19 of 36 messages in 6 areas.\nDone!\n");
  EXPECT_EQ(snapshot(dir), before);

  // The same counts as a real run over a copy of the tree.
  RunResult real = run_zavik_at_noonish(copy, {"-fidoconfig", "etc/config", "-nocntr"});
  EXPECT_EQ(real.exit_code, 0);
  std::string real_console = start_of_console();
  for (const auto& [path, line] : kAreaLines) real_console += line;
  EXPECT_EQ(real.console, real_console + "Done!\n");

  RunResult spelt = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "--DRY-RUN", "-area", "jam/*"});
  EXPECT_EQ(spelt.exit_code, 0);
  EXPECT_EQ(spelt.console, start_of_console() + dry_line(kAreaLines[4].second) + dry_line(kAreaLines[5].second) +
                               " Would kill 6 of 12 messages in 2 areas.\nDone!\n");
  EXPECT_EQ(snapshot(dir), before);
}

TEST_F(ControlsRun, ADryRunLeavesAnInterruptedRunsFilesAndAReadOnlyAreaAlone) {
  // The journal of a pass over jam/kill that a kill interrupted, with its unfinished copy.
  write_file(dir.file("jam/tempbase.job"), "Zavik tempbase journal 1\narea jam/kill\ntype 4\nphase pass\nfiles 0\n");
  write_file(dir.file("jam/tempbase.jhr"), std::string(1024, 'x'));
  write_file(dir.file("jam/tempbase.job.tmp"), "half");
  // An unfinished replacement of another area in the folder of msg/net.
  write_file(dir.file("msg/tempbase.job"), "Zavik tempbase journal 1\narea msg/other/\ntype 1\nphase move\nfiles 3\n");
  ::chmod(dir.file("echo/plain.sqd").c_str(), 0444);
  const auto before = snapshot(dir);
  RunResult dry = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "-dryrun", "-log", "zavik.log"});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.console, start_of_console() + dry_line(kAreaLines[0].second) + dry_line(kAreaLines[1].second) +
                             dry_line(kAreaLines[2].second) +
                             "\n Can't replace echo/plain.sqd (read-only); area echo/plain would be left unpacked.\n"
                             " msg/tempbase.job records the unfinished replacement of msg/other/; area msg/net/ would"
                             " be left unpacked.\n"
                             " jam/kill: an interrupted pack would be finished first.\n" +
                             dry_line(kAreaLines[5].second) + " Would kill 9 of 18 messages in 3 areas.\nDone!\n");
  EXPECT_EQ(snapshot(dir), before);

  // A run says the same in its own words.
  RunResult real = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "-nocntr"});
  EXPECT_NE(real.console.find("\n Can't replace echo/plain.sqd (read-only); area echo/plain left unpacked.\n"),
            std::string::npos)
      << real.console;
  EXPECT_NE(real.console.find(" msg/tempbase.job records the unfinished replacement of msg/other/; area msg/net/ left"
                              " unpacked.\n"),
            std::string::npos);
  EXPECT_NE(real.console.find(" Removed the unfinished packed copy of jam/kill, left by an interrupted run.\n"),
            std::string::npos);
}

TEST_F(ControlsRun, ADryRunEndsAtADamagedBaseOrJournalAsARunDoes) {
  SquishFiles broken = build_squish(squish_base());
  put16(broken.sqd, 0, 255);  // the header size must be 256
  write_squish_files(dir.file("echo/k"), broken);
  auto before = snapshot(dir);
  RunResult damaged = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "-dryrun"});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.console, start_of_console() + dry_line(kAreaLines[0].second) +
                                 " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix echo/k\n");
  EXPECT_EQ(snapshot(dir), before);

  write_squish(dir.file("echo/k"), squish_base());
  write_file(dir.file("jam/tempbase.job"), "not a journal\n");
  before = snapshot(dir);
  RunResult journal = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "-dryrun", "-nocntr"});
  EXPECT_EQ(journal.exit_code, 1);
  EXPECT_EQ(journal.console.substr(journal.console.rfind('\n', journal.console.size() - 2) + 1),
            " Can't read jam/tempbase.job (it is not a journal of this program). It records an interrupted"
            " replacement: look at the areas beside it and their tempbase before you remove it.\n");
  EXPECT_EQ(snapshot(dir), before);
}

}  // namespace
}  // namespace zavik::testing
