// Full disks under a JAM area: a file-size limit (in a child) or a small mounted disk
// that runs out while the packed JAM copy or its lastread file is written. Each time the
// area is the old one byte for byte or the packed one, the console says what happened,
// the exit code fits, and the next run finishes the job.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "damage_rig.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

const std::string kEfbig = std::strerror(EFBIG);
const std::string kEnospc = std::strerror(ENOSPC);

constexpr bool kSurvives[] = {false, true, true, false, true, true};  // numbers 1..6

std::string chat_line(unsigned killed) {
  return " < 5.6.1994  Packing: jam/chat  " + std::to_string(killed) + " messages killed\n";
}

struct ChatSizes {
  size_t text = 40;
  size_t big_text = 0;  // when not 0, message 3 has this much text
  size_t users = 9;     // records in jam/chat.jlr
};

// The JAM area jam/chat: six messages, 1 and 4 from before the cutoff, and its users.
class ChatDir {
 public:
  ChatDir(std::string root, ChatSizes sizes) : root_(std::move(root)), sizes_(sizes) {
    fs::create_directories(file("jam"));
    for (uint32_t number = 1; number <= 6; ++number) {
      JamFixtureMessage m;
      m.subfields = {{2, "Sender"}, {3, "User " + std::to_string(number)}, {6, "Chat"}, {2001, "5020/1"}};
      m.processed = kSurvives[number - 1] ? jam_seconds(1994, 6, 6, 12, 30, 0) : jam_seconds(1994, 6, 4, 23, 59, 0);
      m.written = m.processed;
      const size_t size = number == 3 && sizes.big_text != 0 ? sizes.big_text : sizes.text;
      for (size_t i = 0; i < size; ++i) m.text.push_back(char('a' + (i + number) % 26));
      base_.messages.push_back(m);
    }
    std::string records;
    for (size_t i = 0; i < sizes.users; ++i) records += jam_lastread_record(uint32_t(i), uint32_t(i), i % 8, i % 8);
    base_.lastread = records;
    write_jam(file("jam/chat"), base_);
    write_file(file("zavik.ctl"), "2\n10 Jam jam/ chat\n");
  }

  std::string file(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

  void expect_packed() const {
    const JamReport report = check_jam(file("jam/chat"));
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    EXPECT_EQ(report.unused_header_bytes + report.unused_text_bytes, 0u);
    std::vector<std::string> texts, expected;
    for (const JamCheckedMessage& m : report.messages) texts.push_back(m.text);
    for (uint32_t number = 1; number <= 6; ++number) {
      if (kSurvives[number - 1]) expected.push_back(base_.messages[number - 1].text);
    }
    EXPECT_TRUE(texts == expected);
    std::string records;
    for (size_t i = 0; i < sizes_.users; ++i) {
      const uint32_t value = uint32_t(i % 8);
      const uint32_t renumbered = value - (value >= 1) - (value >= 4);  // 1 and 4 dropped
      records += jam_lastread_record(uint32_t(i), uint32_t(i), renumbered, renumbered);
    }
    EXPECT_TRUE(read_file(file("jam/chat.jlr")) == records);
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
      EXPECT_FALSE(fs::exists(file(std::string("jam/tempbase") + extension))) << extension;
    }
  }

  void expect_packed_or_as_before(bool packed, const Tree& before) const {
    if (packed) {
      expect_packed();
    } else {
      EXPECT_EQ(snapshot(file("jam")), before);
    }
  }

  // A run without the limit packs what is left; a packed area stays as it is.
  void expect_next_run_finishes(bool was_packed) const {
    WholeRun next = run_in_process(root(), {"-nocntr"});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.console, kStartOfConsole + chat_line(was_packed ? 0 : 2) + "Done!\n");
    expect_packed();
  }

 private:
  std::string root_;
  ChatSizes sizes_;
  JamFixtureBase base_;
};

struct LimitCase {
  const char* what;
  ChatSizes sizes;
  uint64_t limit;
  std::string console_after_start;
  int exit_code;
  bool packed;
};

TEST(JamFullDisk, FileSizeLimitHitsAtEachPointOfTheRun) {
  ChatSizes buffered;
  buffered.text = 2000;  // four survivors: about 8 KB of texts, all in the write buffer
  ChatSizes big;
  big.big_text = 300000;  // larger than the write buffer: written as it comes
  ChatSizes users;
  users.users = 2048;  // 32 KB of lastread records
  const LimitCase cases[] = {
      {"packed JAM copy, written when the base is closed", buffered, 6000,
       chat_line(2) + " Can't write temporary message base jam/tempbase.\n", 1, false},
      {"packed JAM copy, inside a text larger than the buffer", big, 100000,
       " < 5.6.1994  Packing: jam/chat   Can't write message!\n", 1, false},
      {"JAM lastread file", users, 16000,
       chat_line(2) + "\n Can't renumber jam/chat.jlr (write jam/tempbase.jlr: " + kEfbig +
           "); area jam/chat left unpacked.\nDone!\n",
       0, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ChatDir chat(dir.path(), c.sizes);
    const Tree before = snapshot(chat.file("jam"));
    ChildSetup setup;
    setup.file_size_limit = c.limit;
    WholeRun run = run_in_child(dir.path(), {"-nocntr"}, setup);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    chat.expect_packed_or_as_before(c.packed, before);
    chat.expect_next_run_finishes(c.packed);
  }
}

struct DiskCase {
  const char* what;
  ChatSizes sizes;
  uint64_t left_free;
  std::string console_after_start;
  int exit_code;
};

// A real full disk: the mail directory on a small tmpfs that a filler file has all but
// filled. Once the filler is gone, the next run finishes the job.
TEST(JamFullDisk, SmallDiskRunsOutAtEachPointOfTheRun) {
  ChatSizes big_copy;
  big_copy.text = 20000;  // four survivors: about 80 KB
  ChatSizes many_users;
  many_users.users = 4096;  // 64 KB of lastread records
  const DiskCase cases[] = {
      {"not a byte free for the packed copy's header", ChatSizes{}, 0,
       " < 5.6.1994  Packing: jam/chat  \n Error occured while creating temporary message                           "
       "base.\n",
       1},
      {"packed JAM copy", big_copy, 40 * 1024, chat_line(2) + " Can't write temporary message base jam/tempbase.\n", 1},
      {"JAM lastread file", many_users, 32 * 1024,
       chat_line(2) + "\n Can't renumber jam/chat.jlr (write jam/tempbase.jlr: " + kEnospc +
           "); area jam/chat left unpacked.\nDone!\n",
       0},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("disk"));
    std::unique_ptr<SmallDisk> disk = SmallDisk::mount(dir.file("disk"), 1 << 20);
    if (!disk) GTEST_SKIP() << "no tmpfs can be mounted here";
    ChatDir chat(dir.file("disk"), c.sizes);
    const Tree before = snapshot(chat.file("jam"));
    disk->fill_leaving(chat.file("filler"), c.left_free);

    WholeRun run = run_in_process(chat.root(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console_after_start);
    EXPECT_EQ(snapshot(chat.file("jam")), before);
    fs::remove(chat.file("filler"));
    chat.expect_next_run_finishes(false);
  }
}

}  // namespace
}  // namespace zavik::testing
