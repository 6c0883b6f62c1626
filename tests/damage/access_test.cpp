// Files and folders the run may not read or write. Root reads and writes whatever the
// permission bits say, so as root each run happens in a child that has become user
// nobody, in a mail directory given to nobody. An area that cannot be opened is passed
// over; one that cannot be finished is left exactly as it was; one whose packed copy
// cannot be made ends the run; a message that cannot be read is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "damage_rig.h"
#include "mail_dir.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

// As nobody when this runs as root, else as ourselves.
WholeRun run_without_privilege(const std::string& dir) {
  if (!can_drop_to_nobody()) return run_in_process(dir, {"-nocntr"});
  give_to_nobody(dir);
  ChildSetup setup;
  setup.as_nobody = true;
  return run_in_child(dir, {"-nocntr"}, setup);
}

const std::string kDenied = std::strerror(EACCES);
const std::string kTempFailed = "\n Error occured while creating temporary message                           base.\n";

struct AccessCase {
  const char* path;  // in the mail directory
  mode_t mode;
  std::string console_after_start;
  int exit_code;
  bool echo_packed;  // else echo/ is exactly as it was
  bool net_packed;   // else msg/ is exactly as it was (but for the mode of `path`)
};

TEST(Access, UnreadableAndUnwritableFilesAndFolders) {
  const AccessCase cases[] = {
      // An area whose files cannot be opened is passed over without a word.
      {"echo/one.sqd", 0200, net_line(2) + "Done!\n", 0, false, true},
      {"echo/one.sqi", 0200, net_line(2) + "Done!\n", 0, false, true},
      {"msg/net", 0300, echo_line(2) + "Done!\n", 0, true, false},
      // A lastread file that cannot be read or replaced keeps the area as it was.
      {"echo/one.sql", 0200,
       echo_line(2) + "\n Can't renumber echo/one.sql (open echo/one.sql: " + kDenied +
           "); area echo/one left unpacked.\n" + net_line(2) + "Done!\n",
       0, false, true},
      {"echo/one.sql", 0000,
       echo_line(2) + "\n Can't replace echo/one.sql (read-only); area echo/one left unpacked.\n" + net_line(2) +
           "Done!\n",
       0, false, true},
      {"msg/net/lastread", 0200,
       echo_line(2) + net_line(2) + "\n Can't renumber msg/net/lastread (open msg/net/lastread: " + kDenied +
           "); area msg/net/ left unpacked.\n" + "Done!\n",
       0, true, false},
      // A message file that cannot be read is reported, and keeps its area as it was: the
      // purge would delete it unread.
      {"msg/net/3.msg", 0000,
       echo_line(2) + " < 5.6.1994  Packing: msg/net/   Can't open message 3.\n2 messages killed\n" +
           "\n 1 messages of msg/net/ could not be read; area left unpacked.\n" + "Done!\n",
       0, true, false},
      // No packed copy can be made beside an area in a folder that is not writable.
      {"echo", 0500, " < 5.6.1994  Packing: echo/one  " + kTempFailed, 1, false, false},
      {"msg", 0500, echo_line(2) + " < 5.6.1994  Packing: msg/net/  " + kTempFailed, 1, true, false},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
    TempDir dir;
    MailDir mail(dir.path());
    ASSERT_EQ(::chmod(mail.file(c.path).c_str(), c.mode), 0);
    const MailDir::Snapshot before = mail.snapshot_areas();

    WholeRun run = run_without_privilege(dir.path());
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    mail.expect_packed_or_as_before(c.echo_packed, c.net_packed, before);
  }
}

// A message file that cannot be read but could be deleted, whether it would have survived
// (2.msg) or not (3.msg): reported, and the area stays exactly as it was, so that no
// message is deleted unread.
TEST(Access, UnreadableMessageFileKeepsItsAreaWhole) {
  for (const int number : {2, 3}) {
    SCOPED_TRACE(number);
    TempDir dir;
    MailDir mail(dir.path());
    const std::string name = "msg/net/" + std::to_string(number) + ".msg";
    ASSERT_EQ(::chmod(mail.file(name).c_str(), 0200), 0);
    const Tree msg_before = snapshot(mail.file("msg"));
    WholeRun run = run_without_privilege(dir.path());
    EXPECT_EQ(run.exit_code, 0);
    const unsigned killed = number == 2 ? 3 : 2;  // the unread one counts as not carried over
    EXPECT_EQ(run.console, kStartOfConsole + echo_line(2) + " < 5.6.1994  Packing: msg/net/   Can't open message " +
                               std::to_string(number) + ".\n" + std::to_string(killed) + " messages killed\n" +
                               "\n 1 messages of msg/net/ could not be read; area left unpacked.\nDone!\n");
    mail.expect_echo_packed();
    EXPECT_EQ(snapshot(mail.file("msg")), msg_before);
  }
}

}  // namespace
}  // namespace zavik::testing
