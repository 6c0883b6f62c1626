// Full disks: a file-size limit (RLIMIT_FSIZE, in a child) or a small mounted disk that
// runs out while the packed copy, its high-water message, a lastread file or a folder
// copy across file systems is written. Each time the area is the old one byte for byte
// or the packed one, the console says what happened, the exit code fits, and the next
// run finishes the job.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "damage_rig.h"
#include "mail_dir.h"
#include "support/fixture_bytes.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

const std::string kEfbig = std::strerror(EFBIG);
const std::string kEnospc = std::strerror(ENOSPC);

// After a run that stopped or left an area unpacked, a run without the limit packs what
// is left, and the areas packed already stay as they are (nothing more is dropped).
void expect_next_run_finishes(const MailDir& mail, bool echo_was_packed, bool net_was_packed) {
  WholeRun next = run_in_process(mail.root(), {"-nocntr"});
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(next.console,
            kStartOfConsole + echo_line(echo_was_packed ? 0 : 2) + net_line(net_was_packed ? 0 : 2) + "Done!\n");
  mail.expect_echo_packed();
  mail.expect_net_packed();
}

struct LimitCase {
  const char* what;
  MailSizes sizes;
  uint64_t limit;
  std::string console_after_start;
  int exit_code;
  bool echo_packed;  // else echo/ is exactly as it was
  bool net_packed;   // else msg/ is exactly as it was
  bool copy_folders = false;  // the folder area packed by copying, not in place
};

TEST(FullDisk, FileSizeLimitHitsAtEachPointOfTheRun) {
  MailSizes buffered;
  buffered.echo_text = 2000;  // four survivors: about 9 KB, all in the write buffer
  MailSizes big;
  big.echo_big_text = 300000;  // larger than the write buffer: written as it comes
  MailSizes net_files;
  net_files.net_text = 100000;
  MailSizes echo_users;
  echo_users.echo_users = 8192;  // 32 KB of lastread pointers
  MailSizes net_users;
  net_users.net_users = 16384;  // 32 KB

  const LimitCase cases[] = {
      {"packed Squish copy, written when the base is closed", buffered, 6000,
       echo_line(2) + " Can't write temporary message base echo/tempbase.\n", 1, false, false},
      {"packed Squish copy, inside a message larger than the buffer", big, 100000,
       " < 5.6.1994  Packing: echo/one   Can't write message!\n", 1, false, false},
      {"packed folder copy, a message file", net_files, 50000,
       echo_line(2) + " < 5.6.1994  Packing: msg/net/   Can't write message!\n", 1, true, false, true},
      // Packed in place, the folder area writes no copy: only its journal and lastread.
      {"folder packed in place, large messages", net_files, 50000, echo_line(2) + net_line(2) + "Done!\n", 0, true,
       true},
      {"Squish lastread file", echo_users, 16000,
       echo_line(2) + "\n Can't renumber echo/one.sql (write echo/tempbase.sql: " + kEfbig +
           "); area echo/one left unpacked.\n" + net_line(2) + "Done!\n",
       0, false, true},
      {"folder lastread file", net_users, 16000,
       echo_line(2) + net_line(2) + "\n Can't renumber msg/net/lastread (write msg/net/lastread.tmp: " + kEfbig +
           "); area msg/net/ left unpacked.\n" + "Done!\n",
       0, true, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MailDir mail(dir.path(), c.sizes);
    const MailDir::Snapshot before = mail.snapshot_areas();

    ChildSetup setup;
    setup.file_size_limit = c.limit;
    setup.copy_folders = c.copy_folders;
    WholeRun run = run_in_child(dir.path(), {"-nocntr"}, setup);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    mail.expect_packed_or_as_before(c.echo_packed, c.net_packed, before);
    expect_next_run_finishes(mail, c.echo_packed, c.net_packed);
  }
}

struct DiskCase {
  const char* what;
  MailSizes sizes;
  uint64_t left_free;
  std::string console_after_start;
  int exit_code;
  bool echo_packed;
  bool net_packed;
};

// A real full disk: the mail directory on a small tmpfs that a filler file has all but
// filled. Once the filler is gone, the next run finishes the job.
TEST(FullDisk, SmallDiskRunsOutAtEachPointOfTheRun) {
  MailSizes big_copy;
  big_copy.echo_text = 20000;  // four survivors: about 80 KB
  MailSizes many_users;
  many_users.echo_users = 16384;  // 64 KB of lastread pointers
  const DiskCase cases[] = {
      {"not a byte free for the packed copy's header", MailSizes{}, 0,
       " < 5.6.1994  Packing: echo/one  \n Error occured while creating temporary message                           "
       "base.\n",
       1, false, false},
      {"packed Squish copy", big_copy, 40 * 1024, echo_line(2) + " Can't write temporary message base echo/tempbase.\n",
       1, false, false},
      {"Squish lastread file", many_users, 32 * 1024,
       echo_line(2) + "\n Can't renumber echo/one.sql (write echo/tempbase.sql: " + kEnospc +
           "); area echo/one left unpacked.\n" + net_line(2) + "Done!\n",
       0, false, true},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("disk"));
    std::unique_ptr<SmallDisk> disk = SmallDisk::mount(dir.file("disk"), 1 << 20);
    if (!disk) GTEST_SKIP() << "no tmpfs can be mounted here";
    MailDir mail(dir.file("disk"), c.sizes);
    const MailDir::Snapshot before = mail.snapshot_areas();
    disk->fill_leaving(mail.file("filler"), c.left_free);

    WholeRun run = run_in_process(mail.root(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    mail.expect_packed_or_as_before(c.echo_packed, c.net_packed, before);
    fs::remove(mail.file("filler"));
    expect_next_run_finishes(mail, c.echo_packed, c.net_packed);
  }
}

// The limit drops once the pass of the folder area has ended: the renumbered lastread
// file still fits, the record of the replacement does not. Nothing of the area has been
// touched, and the next run clears the packed copy away and packs the area.
TEST(FullDisk, RecordOfTheReplacementCannotBeWritten) {
  TempDir dir;
  MailDir mail(dir.path());
  const Tree area_before = snapshot(mail.file("msg/net"));

  ChildSetup setup;
  setup.lower_limit_after = net_line(2);
  setup.lowered_limit = 40;
  WholeRun run = run_in_child(dir.path(), {"-nocntr"}, setup);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, kStartOfConsole + echo_line(2) + net_line(2) +
                             "\n Replacing msg/net/ stopped: write msg/tempbase.job.tmp: " + kEfbig +
                             ".\n\n panic: disk full?\n");
  mail.expect_echo_packed();
  // Nothing of the area had changed: it is as it was, and its packed copy is gone with the
  // temporary lastread file, so that the next run simply packs it.
  EXPECT_EQ(snapshot(mail.file("msg/net")), area_before);
  EXPECT_FALSE(fs::exists(mail.file("msg/tempbase")));

  WholeRun next = run_in_process(mail.root(), {"-nocntr"});
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(next.console, kStartOfConsole + echo_line(0) + net_line(2) + "Done!\n");
  mail.expect_echo_packed();
  mail.expect_net_packed();
  EXPECT_FALSE(fs::exists(mail.file("msg/net/lastread.tmp")));
}

// The folder area lies on a file system of its own (a small disk mounted on msg/net, or
// else a link to a folder in /dev/shm), so its packed files are copied in from
// msg/tempbase, not renamed. The file-size limit drops once the pass has ended, so the
// copy is the first write that meets it. The run ends with every packed message still
// on the disk, and the next run finishes the replacement.
TEST(FullDisk, FolderCopyAcrossFileSystemsRunsOutOfRoom) {
  TempDir dir;
  fs::create_directories(dir.file("msg/net"));
  std::unique_ptr<SmallDisk> disk = SmallDisk::mount(dir.file("msg/net"), 1 << 20);
  std::unique_ptr<ForeignFolder> foreign;
  if (!disk) {
    foreign = ForeignFolder::make(dir.path());
    if (!foreign) GTEST_SKIP() << "no second file system here";
    fs::remove(dir.file("msg/net"));
    fs::create_directory_symlink(foreign->path(), dir.file("msg/net"));
  }
  MailSizes sizes;
  sizes.net_text = 5000;
  MailDir mail(dir.path(), sizes);
  const std::vector<std::string> survivors = {read_file(mail.file("msg/net/2.msg")),
                                              read_file(mail.file("msg/net/4.msg"))};

  ChildSetup setup;
  setup.lower_limit_after = net_line(2);
  setup.lowered_limit = 1000;
  WholeRun run = run_in_child(dir.path(), {"-nocntr"}, setup);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, kStartOfConsole + echo_line(2) + net_line(2) +
                             "\n Replacing msg/net/ stopped: copy msg/tempbase/1.msg to msg/net/1.msg: " + kEfbig +
                             ".\n\n panic: disk full?\n");
  mail.expect_echo_packed();
  // Each packed message is in the area or still in the packed copy, whole.
  for (size_t i = 0; i < survivors.size(); ++i) {
    const std::string name = std::to_string(i + 1) + ".msg";
    const std::string in_area = mail.file("msg/net/" + name);
    const std::string in_copy = mail.file("msg/tempbase/" + name);
    EXPECT_NE(fs::exists(in_area), fs::exists(in_copy)) << name;
    EXPECT_EQ(read_file(fs::exists(in_area) ? in_area : in_copy), survivors[i]) << name;
  }

  WholeRun next = run_in_process(mail.root(), {"-nocntr"});
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(next.console, kStartOfConsole + echo_line(0) + " Finished the interrupted replacement of msg/net/.\n" +
                              net_line(0) + "Done!\n");
  mail.expect_echo_packed();
  mail.expect_net_packed();
}

// An echo folder under "-usehw" keeps its high-water mark in 1.msg, which the packed copy
// gets last, after every message. When 1.msg cannot be written the copy would lose the
// mark the tosser's scanner goes by: the run ends, the area exactly as it was, and the
// next run packs it with its mark. The area lies on a small disk with room for the
// pass's journal and the three copies, a page each, and no more; the room comes back
// once the counts are shown, so that only a pass that ends at the mark keeps the area.
TEST(FullDisk, EchoFolderMarkCannotBeWritten) {
  TempDir dir;
  fs::create_directories(dir.file("disk"));
  std::unique_ptr<SmallDisk> disk = SmallDisk::mount(dir.file("disk"), 1 << 20);
  if (!disk) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string root = dir.file("disk");
  const std::string area = root + "/msg/echo/";
  fs::create_directories(area);
  FixtureMsgFile store;
  store.reply_to = 4;  // the mark, 2 below the highest message
  write_msg_file(area + "1.msg", store);
  const bool survives[] = {false, true, true, true, false};  // 2.msg to 6.msg
  for (int number = 2; number <= 6; ++number) {
    write_msg_file(area + std::to_string(number) + ".msg", folder_message(number, survives[number - 2]));
  }
  write_file(area + "lastread", records16({0, 2, 4, 6}));
  write_file(root + "/zavik.ctl", "2\n10 *.MSG msg/ echo/\n");
  const Tree area_before = snapshot(area);
  const std::string survivors[] = {read_file(area + "3.msg"), read_file(area + "4.msg"), read_file(area + "5.msg")};
  const uint64_t free_before = disk->free_bytes();
  disk->fill_leaving(root + "/filler", 3 * 4096);

  ChildSetup setup;
  setup.free_after = "messages killed\n";
  setup.file_to_free = root + "/filler";
  WholeRun run = run_in_child(root, {"-usehw", "-nocntr"}, setup);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, std::string(kStartOfConsole) + " < 5.6.1994  Packing: msg/echo/   Can't write temporary" +
                             " message base msg/tempbase.\n");
  EXPECT_EQ(snapshot(area), area_before);
  EXPECT_FALSE(fs::exists(root + "/msg/tempbase"));

  fs::remove(root + "/filler");
  EXPECT_EQ(disk->free_bytes(), free_before) << "nothing of the run is left on the disk";
  WholeRun next = run_in_process(root, {"-usehw", "-nocntr"});
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(next.console,
            std::string(kStartOfConsole) + " < 5.6.1994  Packing: msg/echo/  3 messages killed\nDone!\n");
  EXPECT_EQ(get16(read_file(area + "1.msg"), 184), 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_file(area + std::to_string(i + 2) + ".msg"), survivors[i]) << i + 2;
  }
  EXPECT_FALSE(fs::exists(area + "5.msg"));
  EXPECT_EQ(read_records16(area + "lastread"), (std::vector<uint16_t>{0, 1, 3, 4}));
}

}  // namespace
}  // namespace zavik::testing
