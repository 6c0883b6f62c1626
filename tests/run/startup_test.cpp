// A whole run in-process, from the command line to the exit code: start-up lines, the
// log, the tosser's lock and the early exits.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/run.h"
#include "support/case_names.h"
#include "support/msg_fixture.h"
#include "support/temp_dir.h"

namespace zavik::run {
namespace {

using zavik::testing::ChangeDir;
using zavik::testing::read_file;
using zavik::testing::TempDir;
using zavik::testing::write_file;

const char kHelp[] =
    "Options:\n\n"
    "-sqcfg              use squish.cfg\n"
    "-nocntr             disable progress indicator\n"
    "-usehw              use 1.msg as highwater storage\n"
    "-log <filename>     use filename for logging\n"
    "-fidoconfig [file]  use the husky configuration\n";

const char kBanner[] =
    "Zavik version 1.41\n"
    "Message area packer for Squish, JAM and *.MSG areas. Keep backups of your bases.\n\n";
const char kStartLines[] = " Start date: 5.3.1994\n       time: 07:04:09\n\n";

platform::DateTime fifth_of_march_1994() {
  platform::DateTime time;
  time.day = 5;
  time.month = 3;
  time.year = 1994;
  time.hours = 7;
  time.minutes = 4;
  time.seconds = 9;
  return time;
}

struct RunResult {
  int exit_code;
  std::string console;
};

// Runs Zavik in `dir` with the arguments, a fixed clock and a lock file of the test's own.
RunResult run_in(const TempDir& dir, std::vector<const char*> arguments) {
  ChangeDir inside(dir.path());
  platform::StringOut console;
  platform::FixedClock clock(fifth_of_march_1994());
  RunEnvironment environment{console, clock, dir.file("lock")};
  environment.lock_retry_milliseconds = 50;
  arguments.insert(arguments.begin(), "zavik");
  int code = run_zavik(int(arguments.size()), arguments.data(), environment);
  return {code, console.text()};
}

TEST(Startup, HelpPrintsOnlyTheHelpAndCreatesNoLog) {
  TempDir dir;
  RunResult run = run_in(dir, {"-log", "help.log", "-?"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, kHelp);
  EXPECT_FALSE(access(dir.file("help.log").c_str(), F_OK) == 0);
}

// A mail directory whose folder area "area" holds a message older than its 30 days and a
// newer one, so that a run would drop 1.msg.
void write_mail_dir(const TempDir& dir) {
  write_file(dir.file("zavik.ctl"), "2\n30 *.msg " + dir.path() + "/ area/\n");
  // The same area in a husky configuration, with a lock file of its own.
  write_file(dir.file("config"), "Address 2:5020/1\nLockFile " + dir.file("husky.lock") + "\nEchoArea AREA " +
                                     dir.file("area") + " -b Msg -p 30\n");
  std::filesystem::create_directory(dir.file("area"));
  testing::FixtureMsgFile old_message;
  old_message.arrived = {testing::dos_date(1993, 1, 1), testing::dos_time(12, 0, 0)};
  testing::write_msg_file(dir.file("area/1.msg"), old_message);
  testing::FixtureMsgFile new_message;
  new_message.arrived = {testing::dos_date(1994, 3, 1), testing::dos_time(12, 0, 0)};
  testing::write_msg_file(dir.file("area/2.msg"), new_message);
}

// Every path under `dir` with its bytes (folders with none).
std::set<std::pair<std::string, std::string>> tree(const TempDir& dir) {
  std::set<std::pair<std::string, std::string>> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string path = entry.path().string();
    entries.emplace(path.substr(dir.path().size()), entry.is_regular_file() ? read_file(path) : "");
  }
  return entries;
}

struct EarlyExitCase {
  std::vector<const char*> arguments;
  int exit_code;
  std::string console;
};

void PrintTo(const EarlyExitCase& c, std::ostream* os) { *os << testing::arguments_text(c.arguments); }

class EarlyExit : public ::testing::TestWithParam<EarlyExitCase> {};

// Help and version print their text and end before anything is allocated, opened, locked
// or packed: the mail directory stays exactly as it was, with no log file and no lock.
TEST_P(EarlyExit, PrintsOnlyItsTextAndTouchesNothing) {
  const EarlyExitCase& c = GetParam();
  TempDir dir;
  write_mail_dir(dir);
  const auto before = tree(dir);
  RunResult run = run_in(dir, c.arguments);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(run.console, c.console);
  EXPECT_EQ(tree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyExit,
    ::testing::Values(EarlyExitCase{{"-?"}, 1, kHelp}, EarlyExitCase{{"--help"}, 1, kHelp},
                      EarlyExitCase{{"-h"}, 1, kHelp}, EarlyExitCase{{"-log", "help.log", "--help"}, 1, kHelp},
                      EarlyExitCase{{"-sqcfg", "-nocntr", "-H"}, 1, kHelp},
                      EarlyExitCase{{"--version"}, 0, "Zavik version 1.41\n"},
                      EarlyExitCase{{"-log", "version.log", "--version"}, 0, "Zavik version 1.41\n"},
                      EarlyExitCase{{"-log", "--version", "-usehw"}, 0, "Zavik version 1.41\n"},
                      EarlyExitCase{{"-fidoconfig", "config", "--help"}, 1, kHelp},
                      EarlyExitCase{{"-fidoconfig", "config", "--version"}, 0, "Zavik version 1.41\n"}),
    [](const auto& info) { return testing::arguments_name(info.param.arguments); });

// The same directory without those options is packed: the message older than the cutoff goes.
TEST(EarlyExit, TheMailDirectoryIsPackedWithoutThem) {
  for (const std::vector<const char*>& arguments : {std::vector<const char*>{"-nocntr"},
                                                     std::vector<const char*>{"-fidoconfig", "config"}}) {
    TempDir dir;
    write_mail_dir(dir);
    RunResult run = run_in(dir, arguments);
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_NE(access(dir.file("area/2.msg").c_str(), F_OK), 0) << run.console;
    EXPECT_EQ(access(dir.file("area/1.msg").c_str(), F_OK), 0);
  }
}

TEST(Startup, MissingAreaListEndsAfterTheStartLines) {
  TempDir dir;
  RunResult run = run_in(dir, {"-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, std::string(kBanner) + kStartLines + " Can't open configuration file.\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")), " 5.3.1994 07:04:09 Zavik  Zavik fired up.\r\n");
  // The lock was never taken, so its file was never made.
  EXPECT_FALSE(access(dir.file("lock").c_str(), F_OK) == 0);
}

TEST(Startup, MissingTosserConfigurationWithSqcfg) {
  TempDir dir;
  write_file(dir.file("zavik.ctl"), "2\n");
  RunResult run = run_in(dir, {"-sqcfg"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, std::string(kBanner) + kStartLines + " Can't open configuration file.\n");
}

TEST(Startup, LogThatCannotBeOpenedEndsTheRunBeforeAnythingElse) {
  TempDir dir;
  write_file(dir.file("zavik.ctl"), "2\n");
  const std::string log_path = dir.file("no-such-folder/zavik.log");
  RunResult run = run_in(dir, {"-log", log_path.c_str()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console.rfind(" Can't open log file " + log_path + " (", 0), 0u) << run.console;
  EXPECT_EQ(run.console.find("Zavik version"), std::string::npos);
  EXPECT_FALSE(access(dir.file("lock").c_str(), F_OK) == 0);
}

TEST(Startup, EmptyAreaListEndsNormally) {
  TempDir dir;
  write_file(dir.file("zavik.ctl"), "2\n");
  write_file(dir.file("zavik.log"), "earlier\r\n\x1a");
  RunResult run = run_in(dir, {"-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + kStartLines + "Done!\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            "earlier\r\n"
            " 5.3.1994 07:04:09 Zavik  Zavik fired up.\r\n"
            " 5.3.1994 07:04:09 Zavik Done!\r\n");
}

TEST(Startup, TosserConfigurationWithoutAddressIsFatal) {
  TempDir dir;
  write_file(dir.file("squish.cfg"), "; no address here\nEchoArea A a -$d10\nAddress 2:5020/1");
  RunResult run = run_in(dir, {"-sqcfg"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, std::string(kBanner) + kStartLines +
                             "! End of configuration file reached without finding Address.\n");
}

// Another process holds the tosser's lock for a while: the waiting line shows once,
// then the run goes on normally.
TEST(Startup, WaitsForTheTosserLock) {
  TempDir dir;
  write_file(dir.file("zavik.ctl"), "2\n");
  const std::string lock = dir.file("lock");
  const std::string ready = dir.file("ready");
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const std::string script = "touch '" + ready + "'; sleep 1";
    execlp("flock", "flock", "-x", lock.c_str(), "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  while (access(ready.c_str(), F_OK) != 0) usleep(10000);
  RunResult run = run_in(dir, {});
  int status = 0;
  waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "flock(1) did not run";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + kStartLines +
                             "Can't create mutex semaphore /SEM32/SQUISH, waiting...\n"
                             "Done!\n");
}

}  // namespace
}  // namespace zavik::run
