// Whole runs over areas that a pack would leave as they are (every message kept, in the
// form a pack writes): their lines as for any packed area, their files untouched (the same
// bytes, the same file, not written since), nothing left beside them; and the check of a
// replacement still refuses one that holds a read-only file, with its line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "run_fixture.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// Packed with 10 days on 15.6.1994: cutoff 5.6.1994; everything here arrived after it.
const DosStamp kNew{dos_date(1994, 6, 10), dos_time(8, 0, 0)};

struct Seen {
  std::string bytes;
  ino_t inode;
  int64_t changed_ns;
  bool operator==(const Seen&) const = default;
};

// Every file below the directory but the list and the tosser's lock: bytes, inode number
// and the time of its last change.
std::map<std::string, Seen> files_of(const TempDir& dir) {
  std::map<std::string, Seen> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = fs::relative(entry.path(), dir.path()).string();
    if (!entry.is_regular_file() || name == "zavik.ctl" || name == "tosser.lock") continue;
    struct stat info {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
    files[name] = {read_file(entry.path().string()), info.st_ino,
                   int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  }
  return files;
}

class PackedAlready : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("echo"));
    fs::create_directories(dir.file("jam"));
    fs::create_directories(dir.file("msg/net"));
    FixtureBase echo;
    for (uint32_t id = 1; id <= 3; ++id) {
      FixtureMessage m;
      m.id = id;
      m.arrived = kNew;
      m.reply_to = id - 1;
      m.text = "Message " + std::to_string(id) + "\r";
      echo.messages.push_back(m);
    }
    echo.base_name = "ECHO";
    write_squish(dir.file("echo/one"), echo);
    write_file(dir.file("echo/one.sql"), records32({0, 1, 3}));

    JamFixtureBase chat;
    for (uint32_t number = 1; number <= 3; ++number) {
      JamFixtureMessage m;
      m.processed = jam_seconds(1994, 6, 10, 8, 0, 0);
      m.text = "Chat " + std::to_string(number) + "\r";
      chat.messages.push_back(m);
    }
    chat.mod_counter = 7;
    chat.lastread = jam_lastread_record(jam_crc("sysop"), 1, 2, 3);
    write_jam(dir.file("jam/chat"), chat);

    for (int number = 1; number <= 3; ++number) {
      FixtureMsgFile m;
      m.arrived = kNew;
      m.reply_to = uint16_t(number - 1);
      m.text = "Netmail " + std::to_string(number) + "\r";
      write_msg_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), m);
    }
    write_file(dir.file("msg/net/lastread"), records16({2, 3}));
    write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n10 Jam jam/ chat\n10 *.msg msg/ net/\n");
  }

  TempDir dir;
};

TEST_F(PackedAlready, AreLeftUntouchedWithTheLinesOfAPackThatKillsNothing) {
  const std::map<std::string, Seen> before = files_of(dir);
  const RunResult run = run_zavik_at_noonish(dir, {"-nocntr", "-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + " < 5.6.1994  Packing: echo/one  0 messages killed\n" +
                             " < 5.6.1994  Packing: jam/chat  0 messages killed\n" +
                             " < 5.6.1994  Packing: msg/net/  0 messages killed\nDone!\n");
  std::map<std::string, Seen> after = files_of(dir);
  const std::string log = after["zavik.log"].bytes;
  after.erase("zavik.log");
  EXPECT_TRUE(after == before) << "a file changed, or one was left beside the areas";
  EXPECT_NE(log.find("Zavik < 5.6.1994 jam/chat 0 messages killed\r\n"), std::string::npos) << log;
}

TEST_F(PackedAlready, WithAReadOnlyFileAreRefusedAsAPackWouldBe) {
  ASSERT_EQ(::chmod(dir.file("echo/one.sqi").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.file("msg/net/2.msg").c_str(), 0444), 0);
  const std::map<std::string, Seen> before = files_of(dir);
  const RunResult run = run_zavik_at_noonish(dir, {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + " < 5.6.1994  Packing: echo/one     0\b\b\b\b   3/3\n" +
                             "\n Can't replace echo/one.sqi (read-only); area echo/one left unpacked.\n" +
                             " < 5.6.1994  Packing: jam/chat     0\b\b\b\b   3/3\n" +
                             " < 5.6.1994  Packing: msg/net/     0\b\b\b\b   3/3\n" +
                             "\n Can't replace msg/net/2.msg (read-only); area msg/net/ left unpacked.\nDone!\n");
  EXPECT_TRUE(files_of(dir) == before);
}

// The walk vouches only for the message files it opened: a name past the highest message
// that is no regular file is still looked at, and refused as a pack would refuse it.
TEST_F(PackedAlready, WithSomethingElseUnderAMessageNameAreRefusedAsAPackWouldBe) {
  struct Case {
    const char* what;
    void (*put)(const TempDir&);
  };
  const Case cases[] = {
      {"a folder", [](const TempDir& d) { fs::create_directories(d.file("msg/net/7.msg")); }},
      {"a link", [](const TempDir& d) { fs::create_symlink("1.msg", d.file("msg/net/7.msg")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.file("msg/net/7.msg"));
    c.put(dir);
    const RunResult run = run_zavik_at_noonish(dir, {"-nocntr", "-area", "msg/net/"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, start_of_console() + " < 5.6.1994  Packing: msg/net/  0 messages killed\n" +
                               "\n Can't replace msg/net/7.msg (not a regular file); area msg/net/ left unpacked.\n" +
                               "Done!\n");
  }
}

}  // namespace
}  // namespace zavik::testing
