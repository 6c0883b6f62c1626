// Full disks: a file-size limit (RLIMIT_FSIZE, in a child) or a small mounted disk that
// runs out while the packed copy, a lastread file or a folder copy across file systems
// is written. Each time the area is the old one byte for byte or the packed one, the
// console says what happened, the exit code fits, and the next run finishes the job.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "damage_rig.h"
#include "support/fixture_bytes.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// What the mail directory holds: the Squish area echo/one (ids 1 to 6; 1 and 4 are
// dropped) and the folder area msg/net/ (1 to 4; 1 and 3 are dropped), both packed with
// 10 days, and their lastread files.
struct MailSizes {
  size_t echo_text = 40;
  size_t echo_big_text = 0;  // when not 0, message 3 has this much text
  size_t echo_users = 9;
  size_t net_text = 40;
  size_t net_users = 5;
};

constexpr bool kEchoSurvives[] = {false, true, true, false, true, true};  // ids 1..6
constexpr bool kNetSurvives[] = {false, true, false, true};               // 1..4

// A lastread pointer renumbered by the dropped numbers, counted independently.
uint32_t renumbered(uint32_t value, const std::vector<uint32_t>& dropped) {
  uint32_t below = 0;
  for (uint32_t number : dropped) below += number <= value ? 1 : 0;
  return value - below;
}

std::string echo_line(unsigned killed) {
  return " < 5.6.1994  Packing: echo/one  " + std::to_string(killed) + " messages killed\n";
}
std::string net_line(unsigned killed) {
  return " < 5.6.1994  Packing: msg/net/  " + std::to_string(killed) + " messages killed\n";
}

class MailDir {
 public:
  MailDir(std::string root, MailSizes sizes) : root_(std::move(root)), sizes_(sizes) {
    fs::create_directories(file("echo"));
    fs::create_directories(file("msg/net"));
    FixtureBase echo;
    for (uint32_t id = 1; id <= 6; ++id) {
      size_t text = id == 3 && sizes.echo_big_text != 0 ? sizes.echo_big_text : sizes.echo_text;
      echo.messages.push_back(squish_message(id, kEchoSurvives[id - 1], text));
    }
    echo.high_water = 6;
    echo.base_name = "ONE";
    write_squish(file("echo/one"), echo);
    echo_messages_ = echo.messages;
    write_file(file("echo/one.sql"), records32(echo_pointers()));

    for (int number = 1; number <= 4; ++number) {
      net_messages_.push_back(folder_message(number, kNetSurvives[number - 1], sizes.net_text));
      write_msg_file(file("msg/net/" + std::to_string(number) + ".msg"), net_messages_.back());
    }
    write_file(file("msg/net/lastread"), records16(net_pointers()));
    write_file(file("zavik.ctl"), "2\n10 Squish echo/ one\n10 *.MSG msg/ net/\n");
  }

  std::string file(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

  std::vector<uint32_t> echo_pointers() const {
    std::vector<uint32_t> values;
    for (size_t i = 0; i < sizes_.echo_users; ++i) values.push_back(uint32_t(i % 8));
    return values;
  }
  std::vector<uint16_t> net_pointers() const {
    std::vector<uint16_t> values;
    for (size_t i = 0; i < sizes_.net_users; ++i) values.push_back(uint16_t(i % 6));
    return values;
  }

  void expect_echo_packed() const {
    std::vector<FixtureMessage> survivors;
    for (const FixtureMessage& m : echo_messages_) {
      if (kEchoSurvives[m.id - 1]) survivors.push_back(m);
    }
    expect_squish_packed(file("echo/one"), survivors);
    std::vector<uint32_t> expected;
    for (uint32_t value : echo_pointers()) expected.push_back(renumbered(value, {1, 4}));
    EXPECT_EQ(read_records32(file("echo/one.sql")), expected);
  }

  void expect_net_packed() const {
    std::vector<FixtureMsgFile> survivors;
    for (size_t i = 0; i < net_messages_.size(); ++i) {
      if (kNetSurvives[i]) survivors.push_back(net_messages_[i]);
    }
    expect_folder_packed(file("msg/net/"), survivors);
    std::vector<uint16_t> expected;
    for (uint16_t value : net_pointers()) expected.push_back(uint16_t(renumbered(value, {1, 3})));
    EXPECT_EQ(read_records16(file("msg/net/lastread")), expected);
  }

 private:
  std::string root_;
  MailSizes sizes_;
  std::vector<FixtureMessage> echo_messages_;
  std::vector<FixtureMsgFile> net_messages_;
};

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
       echo_line(2) + " < 5.6.1994  Packing: msg/net/   Can't write message!\n", 1, true, false},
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
    const Tree echo_before = snapshot(mail.file("echo"));
    const Tree msg_before = snapshot(mail.file("msg"));

    ChildSetup setup;
    setup.file_size_limit = c.limit;
    WholeRun run = run_in_child(dir.path(), {"-nocntr"}, setup);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    if (c.echo_packed) {
      mail.expect_echo_packed();
    } else {
      EXPECT_EQ(snapshot(mail.file("echo")), echo_before);
    }
    if (c.net_packed) {
      mail.expect_net_packed();
    } else {
      EXPECT_EQ(snapshot(mail.file("msg")), msg_before);
    }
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
    const Tree echo_before = snapshot(mail.file("echo"));
    const Tree msg_before = snapshot(mail.file("msg"));
    disk->fill_leaving(mail.file("filler"), c.left_free);

    WholeRun run = run_in_process(mail.root(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    if (c.echo_packed) {
      mail.expect_echo_packed();
    } else {
      EXPECT_EQ(snapshot(mail.file("echo")), echo_before);
    }
    if (c.net_packed) {
      mail.expect_net_packed();
    } else {
      EXPECT_EQ(snapshot(mail.file("msg")), msg_before);
    }
    fs::remove(mail.file("filler"));
    expect_next_run_finishes(mail, c.echo_packed, c.net_packed);
  }
}

}  // namespace
}  // namespace zavik::testing
