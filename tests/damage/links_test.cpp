// Names that are links, and special files where an area's files belong. A link in place
// of a file that the run would replace or write keeps its area as it was; a link where
// the packed copy goes stops the run before anything is written; a linked folder is the
// folder it names. Files outside the mail directory, where the links point, stay byte
// for byte as they were, and nothing new appears there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>

#include "damage_rig.h"
#include "mail_dir.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTempFailed = "\n Error occured while creating temporary message                           base.\n";

std::string left_unpacked(const std::string& path, const std::string& area) {
  return "\n Can't replace " + path + " (not a regular file); area " + area + " left unpacked.\n";
}

// The line after the failure to create the packed copy when its name is taken.
std::string in_the_way(const std::string& path, const std::string& kind) {
  return " " + path + " is a link or no " + kind +
         "; the packed copy is never written through it. Move it away before packing again.\n";
}

// Sets a link or a special file up in the mail directory, with the outside folder at hand.
using Plant = std::function<void(const MailDir&, const TempDir&)>;

// The area's own file moved outside, with a link in its place.
Plant moved_out(const std::string& path) {
  return [path](const MailDir& mail, const TempDir& outside) {
    const std::string target = outside.file(fs::path(path).filename().string());
    fs::copy_file(mail.file(path), target);
    fs::remove(mail.file(path));
    fs::create_symlink(target, mail.file(path));
  };
}

// A link planted where the run writes, pointing at an outside file (or at nothing).
Plant planted(const std::string& path, const std::string& target) {
  return [path, target](const MailDir& mail, const TempDir& outside) {
    fs::create_symlink(outside.file(target), mail.file(path));
  };
}

Plant plain_file(const std::string& path) {
  return [path](const MailDir& mail, const TempDir&) { write_file(mail.file(path), "not a folder"); };
}

Plant fifo(const std::string& path) {
  return [path](const MailDir& mail, const TempDir&) {
    fs::remove(mail.file(path));
    ASSERT_EQ(::mkfifo(mail.file(path).c_str(), 0644), 0);
  };
}

struct LinkCase {
  const char* what;
  Plant plant;
  std::string console_after_start;
  int exit_code;
  bool echo_packed;  // else echo/ is exactly as it was after the planting
  bool net_packed;   // else msg/ is exactly as it was
};

TEST(Links, LinksAndSpecialFilesInTheAreas) {
  const std::string net_done = net_line(2) + "Done!\n";
  const LinkCase cases[] = {
      {"the .sqd a link", moved_out("echo/one.sqd"),
       echo_line(2) + left_unpacked("echo/one.sqd", "echo/one") + net_done, 0, false, true},
      {"the .sqi a link", moved_out("echo/one.sqi"),
       echo_line(2) + left_unpacked("echo/one.sqi", "echo/one") + net_done, 0, false, true},
      {"the .sql a link", moved_out("echo/one.sql"),
       echo_line(2) + left_unpacked("echo/one.sql", "echo/one") + net_done, 0, false, true},
      // A linked message file is no message of the area: a gap, and it blocks the purge.
      {"an N.msg a link", moved_out("msg/net/2.msg"),
       echo_line(2) + " < 5.6.1994  Packing: msg/net/  2 messages killed\n" +
           left_unpacked("msg/net/2.msg", "msg/net/") + "Done!\n",
       0, true, false},
      {"the lastread a link", moved_out("msg/net/lastread"),
       echo_line(2) + net_line(2) + left_unpacked("msg/net/lastread", "msg/net/") + "Done!\n", 0, true, false},
      {"tempbase.sqd planted", planted("echo/tempbase.sqd", "victim"),
       " < 5.6.1994  Packing: echo/one  " + kTempFailed + in_the_way("echo/tempbase.sqd", "file"), 1, false, false},
      {"tempbase.sqd planted, pointing at nothing", planted("echo/tempbase.sqd", "nothing"),
       " < 5.6.1994  Packing: echo/one  " + kTempFailed + in_the_way("echo/tempbase.sqd", "file"), 1, false, false},
      {"tempbase.sqi planted", planted("echo/tempbase.sqi", "victim"),
       " < 5.6.1994  Packing: echo/one  " + kTempFailed + in_the_way("echo/tempbase.sqi", "file"), 1, false, false},
      {"tempbase.sql planted", planted("echo/tempbase.sql", "victim"),
       echo_line(2) + left_unpacked("echo/tempbase.sql", "echo/one") + net_done, 0, false, true},
      {"tempbase folder planted", planted("msg/tempbase", "folder"),
       echo_line(2) + " < 5.6.1994  Packing: msg/net/  " + kTempFailed + in_the_way("msg/tempbase", "folder"), 1, true,
       false},
      {"tempbase folder a file", plain_file("msg/tempbase"),
       echo_line(2) + " < 5.6.1994  Packing: msg/net/  " + kTempFailed + in_the_way("msg/tempbase", "folder"), 1, true,
       false},
      {"lastread.tmp planted", planted("msg/net/lastread.tmp", "victim"),
       echo_line(2) + net_line(2) + left_unpacked("msg/net/lastread.tmp", "msg/net/") + "Done!\n", 0, true, false},
      {"the .sqd a FIFO", fifo("echo/one.sqd"), net_done, 0, false, true},
      {"an N.msg a FIFO", fifo("msg/net/2.msg"),
       echo_line(2) + " < 5.6.1994  Packing: msg/net/  2 messages killed\n" +
           left_unpacked("msg/net/2.msg", "msg/net/") + "Done!\n",
       0, true, false},
      {"the lastread a FIFO", fifo("msg/net/lastread"),
       echo_line(2) + net_line(2) + left_unpacked("msg/net/lastread", "msg/net/") + "Done!\n", 0, true, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir outside;
    write_file(outside.file("victim"), std::string(256, '\0') + "precious bytes");
    fs::create_directories(outside.file("folder"));
    write_file(outside.file("folder/5.msg"), "a file of another program");
    MailDir mail(dir.path());
    c.plant(mail, outside);
    const Tree outside_before = snapshot(outside.path());
    const MailDir::Snapshot before = mail.snapshot_areas();

    WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    EXPECT_EQ(snapshot(outside.path()), outside_before);
    mail.expect_packed_or_as_before(c.echo_packed, c.net_packed, before);
  }
}

// Links planted under the names of the replacement's record and of its temporary file:
// the run stops, the area's own files and the files outside stay as they were.
TEST(Links, LinksWhereTheReplacementIsRecorded) {
  struct Case {
    const char* link;
    std::string console_after_start;
  };
  const Case cases[] = {
      {"echo/tempbase.job",
       " Can't read echo/tempbase.job (it does not end with a line end). It records an interrupted replacement: "
       "look at the areas beside it and their tempbase before you remove it.\n"},
      {"echo/tempbase.job.tmp",
       echo_line(2) +
           "\n Replacing echo/one stopped: create echo/tempbase.job.tmp: File exists.\n\n panic: disk full?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir dir;
    TempDir outside;
    write_file(outside.file("victim"), "precious bytes");
    MailDir mail(dir.path());
    fs::create_symlink(outside.file("victim"), mail.file(c.link));
    const Tree outside_before = snapshot(outside.path());
    const Tree echo_before = snapshot(mail.file("echo"));
    const Tree msg_before = snapshot(mail.file("msg"));

    WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    EXPECT_EQ(snapshot(outside.path()), outside_before);
    Tree echo_after = snapshot(mail.file("echo"));
    for (const char* name : {"tempbase.sqd", "tempbase.sqi", "tempbase.sql"}) echo_after.erase(name);
    EXPECT_EQ(echo_after, echo_before);
    EXPECT_EQ(snapshot(mail.file("msg")), msg_before);
    if (std::string(c.link) == "echo/tempbase.job.tmp") {
      // The stop came before anything of the area changed: its packed copy went too, so
      // once the link is gone the next run simply packs the area.
      for (const char* name : {"echo/tempbase.sqd", "echo/tempbase.sqi", "echo/tempbase.sql"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(mail.file(name)))) << name;
      }
      fs::remove(mail.file(c.link));
      WholeRun next = run_in_process(dir.path(), {"-nocntr"});
      EXPECT_EQ(next.exit_code, 0);
      EXPECT_EQ(next.console, kStartOfConsole + echo_line(2) + net_line(2) + "Done!\n");
      mail.expect_echo_packed();
      mail.expect_net_packed();
    }
  }
}

// An area folder, or the folder of a Squish base, that is a link to a folder elsewhere
// is that folder: it is packed there, and the link stays a link. Nothing else outside
// changes.
TEST(Links, LinkedFoldersArePackedWhereTheyPoint) {
  TempDir dir;
  TempDir outside;
  write_file(outside.file("victim"), "precious bytes");
  MailDir mail(dir.path());
  fs::rename(mail.file("msg/net"), outside.file("net"));
  fs::create_symlink(outside.file("net"), mail.file("msg/net"));
  fs::rename(mail.file("echo"), outside.file("echo"));
  fs::create_symlink(outside.file("echo"), mail.file("echo"));

  WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, kStartOfConsole + echo_line(2) + net_line(2) + "Done!\n");
  mail.expect_echo_packed();
  mail.expect_net_packed();
  EXPECT_TRUE(fs::is_symlink(mail.file("msg/net")));
  EXPECT_TRUE(fs::is_symlink(mail.file("echo")));
  EXPECT_EQ(read_file(outside.file("victim")), "precious bytes");
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(outside.path())) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"echo", "net", "victim"}));
  std::set<std::string> net_files;
  for (const auto& entry : fs::directory_iterator(outside.file("net"))) {
    net_files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(net_files, (std::set<std::string>{"1.msg", "2.msg", "lastread"}));
}

}  // namespace
}  // namespace zavik::testing

namespace zavik::testing {
namespace {

// An empty base under the packed copy's name that is a hard link to a file elsewhere: the
// packed copy is started as a new file, and the file elsewhere stays as it was.
TEST(Links, HardLinkedEmptyTempbaseIsNotWrittenThrough) {
  TempDir dir;
  TempDir outside;
  MailDir mail(dir.path());
  const SquishFiles empty = build_squish(FixtureBase{});
  write_file(outside.file("empty.sqd"), empty.sqd);
  ASSERT_EQ(::link(outside.file("empty.sqd").c_str(), mail.file("echo/tempbase.sqd").c_str()), 0);
  const Tree outside_before = snapshot(outside.path());

  WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, kStartOfConsole + echo_line(2) + net_line(2) + "Done!\n");
  mail.expect_echo_packed();
  EXPECT_EQ(snapshot(outside.path()), outside_before);
}

}  // namespace
}  // namespace zavik::testing
