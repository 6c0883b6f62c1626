// Whole runs with the husky configuration as the area list: a configuration split over
// include files with templates, Squish, JAM and Msg areas packed by age, by count and by both,
// exact console and log bytes; the squish.cfg count limit; the configuration errors and
// the missing configuration, which end the run before any area is touched.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "run_fixture.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/msg_fixture.h"
#include "support/lock_holder.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// The texts derive from the id alone, so a test can build the expected survivors again from the
// same call and compare them with what a packed base holds.
FixtureMessage squish_message(uint32_t id, DosStamp arrived) {
  FixtureMessage m;
  m.id = id;
  m.arrived = arrived;
  m.to = "User " + std::to_string(id);
  m.subject = "Subject " + std::to_string(id);
  // The closing NUL is added as a one-character string, because a NUL inside a plain literal would
  // end it there and never reach the control text.
  m.control = "\x01MSGID: 2:5020/1 " + std::to_string(1000 + id) + std::string(1, '\0');
  m.text = "Text of message " + std::to_string(id) + "\r";
  return m;
}

// Written and arrived dates are equal, so the expected survivors do not depend on which of the two
// the age test reads.
FixtureMsgFile msg_file(int number, DosStamp arrived) {
  FixtureMsgFile m;
  m.arrived = arrived;
  m.written = arrived;
  m.subject = "Netmail " + std::to_string(number);
  m.text = "Hello " + std::to_string(number) + "\r";
  return m;
}

// echo/one, by age (10 days, cutoff 5.6.1994): 2 and 4 of 1..4 survive.
std::vector<FixtureMessage> one_messages() {
  // The dates are not in message order: 3 falls one minute short of 5.6.1994 and lies between two
  // survivors, so the packer has to close gaps rather than cut off the front of the base.
  return {squish_message(1, {dos_date(1994, 6, 1), dos_time(12, 0, 0)}),
          squish_message(2, {dos_date(1994, 6, 9), dos_time(12, 0, 0)}),
          squish_message(3, {dos_date(1994, 6, 4), dos_time(23, 59, 0)}),
          squish_message(4, {dos_date(1994, 6, 10), dos_time(8, 0, 0)})};
}

// echo/two, by count (2) alone: every message is years old; 4 and 5 stay.
std::vector<FixtureMessage> two_messages() {
  std::vector<FixtureMessage> messages;
  // The id doubles as the day, giving 1.1.1990 to 5.1.1990. Any age limit of a few days reaching
  // this area would empty it, and the expected 4 and 5 would be gone.
  for (uint32_t id = 1; id <= 5; ++id) messages.push_back(squish_message(id, {dos_date(1990, 1, id), 0}));
  return messages;
}

// msg/net, by age (5 days, cutoff 10.6.1994) and count (1): 2 and 5 pass the age test,
// 5 stays.
std::vector<std::pair<int, FixtureMsgFile>> net_files() {
  // Number 4 is left out on purpose of the expectations: four files reach up to number 5, so a
  // count of files and a highest number give different results. Message 3 (6.6.1994) would pass
  // the 10 day default but fails the area's own 5 days.
  return {{1, msg_file(1, {dos_date(1994, 1, 1), 0})},
          {2, msg_file(2, {dos_date(1994, 6, 14), dos_time(9, 0, 0)})},
          {3, msg_file(3, {dos_date(1994, 6, 6), dos_time(9, 0, 0)})},
          {5, msg_file(5, {dos_date(1994, 6, 12), dos_time(9, 0, 0)})}};
}

// The area inside the "if" block must not show up in a run, as the condition does not hold for
// this program. BASES and [configdir] are used by the area lines and by the include, which leads
// to etc/areas. The defaults have to stand before the include to apply to the areas in it.
const char kMainConfig[] =
    "# The configuration of the system\n"
    "Sysop A. Sysop\n"
    "Address 2:5020/1@fidonet\n"
    "Address 2:5020/100@fidonet\n"
    "set BASES=echo\n"
    "if [module] == hpt\n"
    "  EchoArea TOSSER.ONLY [BASES]/one -p 1\n"
    "endif\n"
    "EchoAreaDefaults -b Squish -p 10 -dupeCheck move\n"
    "include [configdir]areas\n"
    "Unpack \"unzip -j -Loqq $a $f -d $p\" 0 504b0304\n";

// ONE takes 10 days from the defaults, while the group gives TWO no age limit and a count of 2.
// ONE.AGAIN spells the path of ONE differently, and its 1 day must not win: that would kill
// message 4 of 10.6.1994 too. The backquoted NAME is the tenth line, a number the expected
// consoles repeat, so adding a line above it means changing them as well.
const char kAreas[] =
    "AreaGroup counted TWO*\n"
    "AreaGroupDefaults counted -p 0 -$m 2\n"
    "NetmailArea NETMAIL msg/net -b Msg -p 5 -$m 1 -d \"the netmail\"\n"
    "EchoArea ONE [BASES]/one 2:5020/2 2:5020/3 -def\n"
    "EchoArea TWO echo/two\n"
    "EchoArea PASS.THROUGH Passthrough\n"
    "EchoArea KEPT echo/kept -noPack\n"
    "EchoArea ONE.AGAIN ./echo/one -p 1\n"
    "EchoArea MISSING echo/missing\n"
    "EchoArea NAME `hostname` -p 3\n"
    "LocalArea THREE jam/three -$m 2\n"
    "EchoArea FOUR jam/four -b Jam -p 10\n";

// jam/three, by count (2), its type found on the disk: 3 and 4 of 1..4 stay.
// jam/four, by age (10 days, cutoff 5.6.1994): 2 of 1..3 stays.
JamFixtureBase jam_base(const std::vector<uint32_t>& processed_days) {
  // Message i is numbered from 1 in its names and text, while its date comes from
  // processed_days[i], a day of June 1994 at noon. One call thus describes a whole base by its
  // days.
  JamFixtureBase base;
  base.created = jam_seconds(1994, 1, 1, 0, 0, 0);
  for (size_t i = 0; i < processed_days.size(); ++i) {
    JamFixtureMessage m;
    // Both stamps get one value, so the result is the same whichever of them the age test looks
    // at.
    m.written = m.processed = jam_seconds(1994, 6, int(processed_days[i]), 12, 0, 0);
    m.subfields = {{2, "From " + std::to_string(i + 1)}, {3, "To Name"}, {6, "Subject " + std::to_string(i + 1)}};
    m.text = "JAM text " + std::to_string(i + 1) + "\r";
    base.messages.push_back(m);
  }
  return base;
}
// All four days lie before 5.6.1994, so if the 10 day echo default leaked into this LocalArea,
// nothing would be left instead of messages 3 and 4.
const std::vector<uint32_t> kThreeDays = {1, 2, 3, 4};
// Only the 9th is later than the cutoff, so the survivor is the middle message, with a killed one
// on either side.
const std::vector<uint32_t> kFourDays = {1, 9, 4};

// Gives each test a private directory with the bases, lastread files and both configuration files.
// Tests change single files after SetUp, or call SetUp again to get unpacked bases back after a
// run.
class HuskyRun : public ::testing::Test {
 protected:
  // Can run more than once in a test: existing directories are accepted and the bases and
  // configuration files are written anew. Files that it does not write itself, such as a log, stay
  // where they are.
  void SetUp() override {
    fs::create_directories(dir.file("etc"));
    fs::create_directories(dir.file("echo"));
    fs::create_directories(dir.file("msg/net"));
    FixtureBase one;
    one.messages = one_messages();
    one.high_water = 4;
    write_squish(dir.file("echo/one"), one);
    // These records are the lastread pointers before packing. They include 0, a survivor (2), a
    // killed message (3) and the last one (4), so each way of moving a pointer is covered.
    write_file(dir.file("echo/one.sql"), records32({0, 2, 3, 4}));
    FixtureBase two;
    two.messages = two_messages();
    write_squish(dir.file("echo/two"), two);
    write_file(dir.file("echo/two.sql"), records32({5, 1, 3}));
    FixtureBase kept;
    kept.messages = two_messages();
    write_squish(dir.file("echo/kept"), kept);
    // The files are named by their message number, not by their position in the list, which keeps
    // the gap at 4 on the disk.
    for (const auto& [number, file] : net_files()) {
      write_msg_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), file);
    }
    // One pointer each to the survivor 5, to 3 (too old), to nothing, and to 2, which passes the
    // age test but falls to the count limit.
    write_file(dir.file("msg/net/lastread"), records16({5, 3, 0, 2}));
    fs::create_directories(dir.file("jam"));
    write_jam(dir.file("jam/three"), jam_base(kThreeDays));
    write_jam(dir.file("jam/four"), jam_base(kFourDays));
    write_file(dir.file("etc/config"), kMainConfig);
    write_file(dir.file("etc/areas"), kAreas);
  }

  // Maps each regular file's path to its bytes, so comparing two snapshots finds changed, added
  // and removed files. Empty directories, file modes and times are not seen. A link to a file is
  // followed and appears with the bytes of its target.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
    }
    files.erase(dir.file("tosser.lock"));  // the lock the run takes, not a file of the system
    return files;
  }

  // The texts of a JAM base's messages, in order; the base must check clean.
  std::string jam_texts(const std::string& path) const {
    JamReport report = check_jam(dir.file(path));
    // A non-fatal check, because a fatal one can only return from a void function. The texts are
    // therefore still collected and compared when problems are reported.
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    std::string texts;
    for (const JamCheckedMessage& message : report.messages) texts += message.text + "|";
    return texts;
  }

  // The texts of a Squish base's messages, in order; the base must check clean.
  std::vector<std::string> squish_texts(const std::string& path) const {
    SquishReport report = check_squish(dir.file(path));
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    std::vector<std::string> texts;
    for (const CheckedMessage& message : report.messages) texts.push_back(message.text);
    return texts;
  }

  // The framework builds a new fixture object for each test, so no test sees the files of another.
  TempDir dir;
};

// The indexes count from 0 while the ids count from 1: {1, 3} stands for messages 2 and 4. The "|"
// after each text matches joined(), so both sides can be compared as one string.
std::string texts_of(const std::vector<FixtureMessage>& messages, std::vector<size_t> indexes) {
  std::string joined;
  for (size_t index : indexes) joined += messages[index].text + "|";
  return joined;
}
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "|";
  return all;
}

TEST_F(HuskyRun, PacksByAgeByCountAndByBoth) {
  // Read before the run, because the area is marked -noPack and its data file must come out byte
  // for byte the same.
  const std::string kept_before = read_file(dir.file("echo/kept.sqd"));
  RunResult run = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config", "-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  // The clock stands at 15.6.1994, so 5 days give 10.6 and 10 days give 5.6. For msg/net the first
  // figure is 5, the highest number, though only four files exist. PASS.THROUGH, KEPT, ONE.AGAIN,
  // MISSING and TOSSER.ONLY leave no line at all.
  EXPECT_EQ(run.console, start_of_console() +
                             " etc/areas: line 10: a backquoted command is never run; the line is passed over.\n"
                             " < 10.6.1994  Packing: msg/net/     0\b\b\b\b   5/1\n"
                             " < 5.6.1994  Packing: echo/one     0\b\b\b\b   4/2\n"
                             " < no age limit  Packing: echo/two     0\b\b\b\b   5/2\n"
                             " < no age limit  Packing: jam/three     0\b\b\b\b   4/2\n"
                             " < 5.6.1994  Packing: jam/four     0\b\b\b\b   3/1\n"
                             "Done!\n");
  // The log ends its lines with CR LF, unlike the console, and does not carry the warning about
  // the backquoted command. For msg/net it counts files: four there, one kept, 3 killed.
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n"
            " 15.6.1994 10:00:00 Zavik < 10.6.1994 msg/net/ 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/one 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < no age limit echo/two 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < no age limit jam/three 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 jam/four 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik Done!\r\n");
  EXPECT_EQ(jam_texts("jam/three"), "JAM text 3\r|JAM text 4\r|");
  EXPECT_EQ(jam_texts("jam/four"), "JAM text 2\r|");

  EXPECT_EQ(joined(squish_texts("echo/one")), texts_of(one_messages(), {1, 3}));
  // Survivors 2 and 4 become 1 and 2. A pointer to the killed 3 falls back to the survivor before
  // it, so {0, 2, 3, 4} turns into {0, 1, 1, 2}.
  EXPECT_EQ(read_records32(dir.file("echo/one.sql")), (std::vector<uint32_t>{0, 1, 1, 2}));
  EXPECT_EQ(joined(squish_texts("echo/two")), texts_of(two_messages(), {3, 4}));
  // Survivors 4 and 5 become 1 and 2, so 5 turns into 2, while 1 and 3 have no survivor before
  // them and drop to 0.
  EXPECT_EQ(read_records32(dir.file("echo/two.sql")), (std::vector<uint32_t>{2, 0, 0}));
  // Index 3 is the file numbered 5: it is renamed to 1.msg and its bytes stay as they were.
  EXPECT_EQ(read_file(dir.file("msg/net/1.msg")), msg_file_bytes(net_files()[3].second));
  for (const char* gone : {"msg/net/2.msg", "msg/net/3.msg", "msg/net/5.msg"}) EXPECT_FALSE(fs::exists(dir.file(gone)));
  // Only the pointer to 5 finds a survivor and becomes 1. Those to 3 and 2 go to 0, since no kept
  // message comes before them.
  EXPECT_EQ(read_records16(dir.file("msg/net/lastread")), (std::vector<uint16_t>{1, 0, 0, 0}));
  EXPECT_EQ(read_file(dir.file("echo/kept.sqd")), kept_before);
  EXPECT_FALSE(fs::exists(dir.file("echo/tempbase.sqd")));
  EXPECT_FALSE(fs::exists(dir.file("msg/tempbase")));
}

TEST_F(HuskyRun, TheConfigurationFromTheEnvironmentOrTheUsualPlaces) {
  ::setenv("FIDOCONFIG", "etc/config", 1);
  // The option is followed by another option, not a path, so the name has to come from the
  // variable. With -nocntr the line ends in the number killed instead of the running counter.
  RunResult from_environment = run_zavik_at_noonish(dir, {"-fidoconfig", "-nocntr"});
  ::unsetenv("FIDOCONFIG");
  // The variable is already cleared here. Left set, it would name the same etc/config in the
  // second half and hide whether the list of places is used.
  EXPECT_EQ(from_environment.exit_code, 0);
  EXPECT_NE(from_environment.console.find(" < no age limit  Packing: echo/two  3 messages killed\n"),
            std::string::npos)
      << from_environment.console;

  // The first run has packed the bases, so without fresh ones the second would have nothing to
  // kill.
  SetUp();
  const auto before = snapshot();
  // This path does not exist, so the run has to go on to the second place.
  const std::string first = dir.file("none/config");
  const std::string second = dir.file("etc/config");
  RunResult from_places = run_zavik_at_noonish(dir, {"-fidoconfig", "-nocntr"}, [&](run::RunEnvironment& e) {
    e.husky_config_places = {first, second};
  });
  EXPECT_EQ(from_places.exit_code, 0);
  EXPECT_NE(from_places.console.find(" < 5.6.1994  Packing: echo/one  2 messages killed\n"), std::string::npos);
  EXPECT_NE(snapshot(), before);
}

TEST_F(HuskyRun, WithoutAConfigurationNothingIsTouched) {
  ::unsetenv("FIDOCONFIG");
  const auto before = snapshot();
  // Only this run gets -log, so the log checked at the end holds its start line alone. The added
  // -sqcfg must not make up for the husky configuration that was not found.
  RunResult none = run_zavik_at_noonish(dir, {"-fidoconfig", "-sqcfg", "-log", "zavik.log"},
                                        [](run::RunEnvironment& e) { e.husky_config_places = {"/no/a", "/no/b"}; });
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.console, start_of_console() + " Can't find the husky configuration; tried /no/a, /no/b.\n");

  RunResult missing = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/nothing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.console, start_of_console() + " Can't find the husky configuration; tried etc/nothing.\n");

  ::setenv("FIDOCONFIG", "etc/gone", 1);
  RunResult from_environment = run_zavik_at_noonish(dir, {"-fidoconfig"});
  ::unsetenv("FIDOCONFIG");
  EXPECT_EQ(from_environment.exit_code, 1);
  EXPECT_EQ(from_environment.console,
            start_of_console() + " Can't find the husky configuration; tried etc/gone (from $FIDOCONFIG).\n");

  if (::geteuid() != 0) {  // root reads any file
    chmod(dir.file("etc/config").c_str(), 0);
    RunResult unreadable = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config"});
    // The mode is put back before any check, as the snapshot below has to read the file again.
    chmod(dir.file("etc/config").c_str(), 0644);
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.console,
              start_of_console() + " Can't read the husky configuration etc/config (Permission denied).\n");
  }
  auto after = snapshot();
  after.erase(dir.file("zavik.log"));
  EXPECT_EQ(after, before);
  // The reason for ending goes to the console only; the log stops after the start line.
  EXPECT_EQ(read_file(dir.file("zavik.log")), " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n");
}

TEST_F(HuskyRun, AConfigurationErrorEndsTheRunBeforeAnyAreaIsTouched) {
  struct Case {
    const char* areas;
    const char* message;
  };
  // In the last case etc/areas includes the very file that includes it, a loop that has to end in
  // an error. For a missing endif, the line reported is that of the "if".
  const Case cases[] = {
      {"EchoArea ONE echo/one -p 5\nEchoArea BROKEN -p 5\n", " etc/areas: line 2: the area BROKEN has no path.\n"},
      {"EchoArea ONE echo/one -p 5\nif 1 == 1\n", " etc/areas: line 2: \"if 1 == 1\" has no endif.\n"},
      {"EchoArea ONE echo/one -p 5\nendif\n", " etc/areas: line 2: endif with no if before it.\n"},
      {"EchoArea ONE echo/one -p 5\ninclude etc/missing\n",
       " etc/areas: line 2: can't read the include file etc/missing (No such file or directory).\n"},
      {"EchoArea ONE echo/one -p 5\ninclude etc/config\n",
       " etc/areas: line 2: the file etc/config is included a second time.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.areas);
    write_file(dir.file("etc/areas"), c.areas);
    // Taken after etc/areas is rewritten, so the case's own file counts as part of the unchanged
    // state.
    const auto before = snapshot();
    RunResult run = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, start_of_console() + c.message);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(HuskyRun, NoAddressEndsTheRunAsForTheTosserConfiguration) {
  // Replaces the main file, so nothing includes etc/areas any more and the missing Address is the
  // only thing to complain about.
  write_file(dir.file("etc/config"), "EchoArea ONE echo/one -p 5\n");
  const auto before = snapshot();
  RunResult run = run_zavik_at_noonish(dir, {"-fidoconfig", "etc/config"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, start_of_console() + "! End of configuration file reached without finding Address.\n");
  EXPECT_EQ(snapshot(), before);
}

// squish.cfg: "-$m" beside "-$d" keeps the newest survivors of the age test.
TEST_F(HuskyRun, TheTosserConfigurationTakesACountLimit) {
  // For ONE the age test leaves 2 and 4, and the count of 1 then keeps 4. For TWO all messages of
  // 1990 are younger than the limit, so the count of 3 alone decides. The option is taken in
  // either case and order. KEPT has -$m1 without -$d and is skipped, although a Squish base lies
  // there.
  write_file(dir.file("squish.cfg"),
             "Address 2:5020/1\n"
             "EchoArea ONE echo/one -$d10 -$m1\n"
             "EchoArea TWO echo/two -$M3 -$d3650\n"
             "EchoArea KEPT echo/kept -$m1\n");
  RunResult run = run_zavik_at_noonish(dir, {"-sqcfg", "-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() +
                             " < 5.6.1994  Packing: echo/one     0\b\b\b\b   4/1\n"
                             " < 15.6.1984  Packing: echo/two     0\b\b\b\b   5/3\n"
                             "Area echo/kept not Squish type, skipping.\n"
                             "Done!\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/one 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 15.6.1984 echo/two 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik Done!\r\n");
  EXPECT_EQ(joined(squish_texts("echo/one")), texts_of(one_messages(), {3}));
  EXPECT_EQ(joined(squish_texts("echo/two")), texts_of(two_messages(), {2, 3, 4}));
}

// The husky lock: the configuration's LockFile, taken before any base is touched and
// removed at the end; held by another program, the run ends and touches nothing.
class HuskyLockRun : public HuskyRun {
 protected:
  // Call it after SetUp, which writes etc/config without a LockFile line. The advisory text is
  // either empty or a whole line with its newline.
  void use_lock(const std::string& advisory) {
    write_file(dir.file("etc/config"), std::string(kMainConfig) + "LockFile [configdir]husky.lck\n" + advisory);
  }
  // The short pause of 20 ms between tries keeps the tests that wait for a lock quick.
  RunResult run_with_quick_retries(std::vector<const char*> arguments) {
    return run_zavik_at_noonish(dir, std::move(arguments),
                                [](run::RunEnvironment& e) { e.husky_lock_retry_milliseconds = 20; });
  }
  std::string lock() const { return dir.file("etc/husky.lck"); }

  // The configuration is read before the lock is tried, so this warning comes first even when the
  // lock can't be had.
  static constexpr const char* kReport =
      " etc/areas: line 10: a backquoted command is never run; the line is passed over.\n";
  static constexpr const char* kHeld =
      " The husky lock file etc/husky.lck is held by another program; nothing was packed.\n";
};

TEST_F(HuskyLockRun, TakenForTheRunAndRemovedAtItsEndInBothModes) {
  for (const char* advisory : {"", "AdvisoryLock 3\n"}) {
    SCOPED_TRACE(advisory);
    // The previous pass packed the bases and this pass expects the same kills again; use_lock has
    // to follow, since SetUp rewrites etc/config.
    SetUp();
    use_lock(advisory);
    RunResult run = run_with_quick_retries({"-fidoconfig", "etc/config", "-nocntr"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.console.find(" < 5.6.1994  Packing: jam/four  2 messages killed\nDone!\n"), std::string::npos)
        << run.console;
    EXPECT_FALSE(fs::exists(lock()));
  }
}

TEST_F(HuskyLockRun, AFileLeftByAnotherProgramEndsTheRunWithoutAWait) {
  use_lock("");
  // Without AdvisoryLock the mere existence of the file means that the lock is held. Its content
  // is there to show that the run neither rewrites nor removes it.
  write_file(lock(), "4711\n");
  const auto before = snapshot();
  RunResult run = run_with_quick_retries({"-fidoconfig", "etc/config", "-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, start_of_console() + kReport + kHeld);
  auto after = snapshot();
  after.erase(dir.file("zavik.log"));
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_file(lock()), "4711\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")), " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n");
}

TEST_F(HuskyLockRun, AnAdvisoryLockHeldByAnotherProcessThroughEveryTryEndsTheRun) {
  use_lock("AdvisoryLock 3\n");
  // The holder has to be another process: fcntl locks belong to a process, and the run happens
  // inside the test's own, where such a lock would not conflict.
  FcntlLockHolder holder(lock());
  // If the holder had failed to lock, the run would simply take the lock and pack, and the checks
  // below would mislead.
  ASSERT_TRUE(holder.holding());
  const auto before = snapshot();
  RunResult run = run_with_quick_retries({"-fidoconfig", "etc/config"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, start_of_console() + kReport + kHeld);
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs::exists(lock())) << "the other program's lock file stays";
}

TEST_F(HuskyLockRun, AnAdvisoryLockLetGoDuringTheTriesIsTaken) {
  use_lock("AdvisoryLock 200\n");
  FcntlLockHolder holder(lock(), 300);
  ASSERT_TRUE(holder.holding());
  RunResult run = run_with_quick_retries({"-fidoconfig", "etc/config", "-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.console.find(" < 5.6.1994  Packing: echo/one  2 messages killed\n"), std::string::npos)
      << run.console;
  // Once the run has the lock, it removes the file at the end, even though the file was there
  // before it started.
  EXPECT_FALSE(fs::exists(lock()));
}

// Ctrl-C while the run waits for another program's lock: it stops there, touching nothing.
TEST_F(HuskyLockRun, AStopSignalDuringTheWaitForTheLockStopsTheRun) {
  use_lock("AdvisoryLock 200\n");
  FcntlLockHolder holder(lock());
  ASSERT_TRUE(holder.holding());
  const auto before = snapshot();
  struct sigaction outside {};
  // Read before the thread starts, as the value is what the thread compares with to notice the
  // run's handler.
  sigaction(SIGINT, nullptr, &outside);
  // Signals the process once the run has put its own handler in place.
  std::thread signaller([&] {
    // About five seconds at most, so the thread ends and join() returns even if the run never
    // installs a handler.
    for (int waited = 0; waited < 5000; ++waited) {
      struct sigaction now {};
      sigaction(SIGINT, nullptr, &now);
      // A signal sent while the old handler is still in place could end the whole test process
      // instead of the run.
      if (now.sa_handler != outside.sa_handler) {
        kill(getpid(), SIGINT);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  RunResult run = run_with_quick_retries({"-fidoconfig", "etc/config", "-log", "zavik.log"});
  // Joined before any check: the thread refers to the local "outside", and destroying a thread
  // that was not joined would terminate the program.
  signaller.join();
  const char* stopped = " Stopped by SIGINT before the first area; no area was packed.";
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, start_of_console() + kReport + stopped + "\n");
  auto after = snapshot();
  after.erase(dir.file("zavik.log"));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::exists(lock())) << "the other program's lock file stays";
  // Unlike a lock held by another program, a stop by signal is written to the log as well.
  EXPECT_EQ(read_file(dir.file("zavik.log")), std::string(" 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n") +
                                                  " 15.6.1994 10:00:00 Zavik " + stopped + "\r\n");
  struct sigaction restored {};
  sigaction(SIGINT, nullptr, &restored);
  // The run has to put the former handler back, or a later Ctrl-C would still reach its own.
  EXPECT_EQ(restored.sa_handler, outside.sa_handler);
}

TEST_F(HuskyLockRun, AFatalExitRemovesTheLockFile) {
  for (const char* advisory : {"", "AdvisoryLock 1\n"}) {
    SCOPED_TRACE(advisory);
    SetUp();
    use_lock(advisory);
    SquishFiles broken = build_squish(FixtureBase{});
    put16(broken.sqd, 0, 255);  // the header size must be 256
    // NETMAIL comes before ONE in the list, so the run meets the damage after it has taken the
    // lock and packed an area; the lock file must go on this way out too.
    write_squish_files(dir.file("echo/one"), broken);
    RunResult run = run_with_quick_retries({"-fidoconfig", "etc/config"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.console.find(" Message base is damaged, run SqFixP.\n"), std::string::npos) << run.console;
    EXPECT_FALSE(fs::exists(lock()));
  }
}

TEST_F(HuskyLockRun, ALinkAtTheLockPathIsNeverWrittenThrough) {
  use_lock("AdvisoryLock 2\n");
  write_file(dir.file("etc/precious"), "keep");
  // A relative target is resolved from the link's own directory, so it leads to etc/precious.
  fs::create_symlink("precious", lock());
  const auto before = snapshot();
  RunResult run = run_with_quick_retries({"-fidoconfig", "etc/config"});
  EXPECT_EQ(run.exit_code, 1);
  // rfind with position 0 tests for a prefix; the reason after the colon is left open.
  EXPECT_EQ(run.console.rfind(start_of_console() + kReport + " Can't take the husky lock file etc/husky.lck: ", 0), 0u)
      << run.console;
  EXPECT_EQ(snapshot(), before);
  // The snapshot reads through the link and would look the same if a plain file with the same
  // bytes replaced it, so the link itself is checked separately.
  EXPECT_TRUE(fs::is_symlink(lock()));
}

}  // namespace
}  // namespace zavik::testing
