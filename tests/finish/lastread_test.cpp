// Renumbering of the lastread file, for every layout: 4-byte records in a Squish base's
// .sql, 2-byte records in a folder area's "lastread", 16-byte user records in a JAM
// base's .jlr.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "finish/finish.h"
#include "finish_fixture.h"
#include "platform/file_ops.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

namespace zavik::finish {
namespace {

using testing::TempDir;

// One area of either layout in a fresh folder, with the names its lastread files have.
struct Area {
  // The files are only named here, not created: each test writes, links or leaves out the lastread
  // file itself. The new file goes beside the Squish base as tempbase.sql, but inside the message
  // folder as lastread.tmp, so the two layouts need different expectations.
  explicit Area(bool squish) : squish(squish) {
    if (squish) {
      entry = testing::squish_entry(dir.path(), "echo");
      lastread = dir.file("echo.sql");
      temp = dir.file("tempbase.sql");
    } else {
      ::mkdir(dir.file("net").c_str(), 0755);
      entry = testing::folder_entry(dir.path(), "net");
      lastread = dir.file("net/lastread");
      temp = dir.file("net/lastread.tmp");
    }
  }
  // Packs the same numbers at the width of the layout. The folder branch narrows to 16 bits
  // without a check, so values shared by both layouts must stay at or below 65535; 65536 would
  // silently become 0.
  std::string records(const std::vector<uint32_t>& values) const {
    if (squish) return testing::records32(values);
    return testing::records16(std::vector<uint16_t>(values.begin(), values.end()));
  }
  const char* name() const { return squish ? "squish" : "folder"; }

  bool squish;
  // The folder all the paths below lie in. It is declared before them and so is ready when the
  // constructor body asks it for names.
  TempDir dir;
  arealist::AreaEntry entry;
  std::string lastread;
  std::string temp;
};

// One table row, run in both layouts. The numbers in before and after must fit 16 bits; those in
// dropped need not, because they are never stored in a record.
struct RecordCase {
  const char* what;
  std::vector<uint32_t> dropped;
  std::vector<uint32_t> before;
  std::string trailing;  // a piece shorter than a record at the end
  std::vector<uint32_t> after;
};

TEST(RenumberLastread, RewritesEveryWholeRecordInBothLayouts) {
  const std::vector<uint32_t> example = {1, 2, 3, 7};
  // An expected number is the old one less the count of dropped numbers up to and including it.
  // With 1, 2, 3 and 7 dropped, 8 loses four and becomes 4, 7 also loses four and becomes 3, and 3
  // loses three and becomes 0. The trailing piece is one byte, shorter than a record of either
  // width.
  const RecordCase cases[] = {
      {"no kills", {}, {0, 1, 10, 0x0A0D, 0x1A00, 65535}, "", {0, 1, 10, 0x0A0D, 0x1A00, 65535}},
      {"example", example, {0, 2, 3, 4, 5, 7, 8, 100}, "", {0, 0, 0, 1, 2, 3, 4, 96}},
      {"bytes 10, 13, 26", example, {10, 0x0A0D, 0x0D0A, 0x1A00}, "", {6, 0x0A09, 0x0D06, 0x19FC}},
      {"trailing piece", example, {8, 9}, "\x01", {4, 5}},
      {"all up to it", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 10, 11}, "", {0, 0, 1}},
      {"numbers past 16 bits", {3, 65535, 65536, 70000}, {2, 65534, 65535}, "", {2, 65533, 65533}},
      {"empty file", example, {}, "", {}},
  };
  for (bool squish : {true, false}) {
    for (const RecordCase& c : cases) {
      Area area(squish);
      testing::write_file(area.lastread, area.records(c.before) + c.trailing);
      platform::StringOut console;
      EXPECT_EQ(renumber_lastread(area.entry, testing::kills_of(c.dropped), console), LastreadResult::renumbered)
          << area.name() << ": " << c.what;
      // The expected bytes leave out c.trailing: the incomplete record is not carried into the new
      // file.
      EXPECT_EQ(testing::read_file(area.temp), area.records(c.after)) << area.name() << ": " << c.what;
      // The old file stays until replace_base renames the new one over it.
      EXPECT_EQ(testing::read_file(area.lastread), area.records(c.before) + c.trailing) << area.name() << ": " << c.what;
      EXPECT_EQ(console.text(), "") << area.name() << ": " << c.what;
    }
  }
}

// Guards against reading a .sql as 16-bit records. Four numbers are dropped at or below
// 0x00010008, giving 0x00010004; taken as two halves, 8 and 1 would become 4 and 0 instead.
TEST(RenumberLastread, SquishRecordsAreFourBytesWide) {
  Area area(true);
  // Ten bytes: two records and a piece of two; values whose bytes are 10, 13 and 26.
  testing::write_file(area.lastread, testing::records32({0x1A0D0A0A, 0x00010008}) + std::string("\x0D\x0A", 2));
  platform::StringOut console;
  ASSERT_EQ(renumber_lastread(area.entry, testing::kills_of({1, 2, 3, 7}), console), LastreadResult::renumbered);
  EXPECT_EQ(testing::read_file(area.temp), testing::records32({0x1A0D0A06, 0x00010004}));
}

// Both message numbers of each user's record follow the kill list; the user's CRC and id
// stay; a removed user's record (CRC and id 0xFFFFFFFF) is kept byte for byte.
TEST(RenumberLastread, JamRecordsRenumberBothNumbersAndKeepRemovedUsers) {
  TempDir dir;
  const arealist::AreaEntry entry = testing::jam_entry(dir.path(), "echo");
  using testing::jam_lastread_record;
  std::string before, after;
  // The last two arguments are the message numbers. With 1, 2, 3 and 7 dropped, 8 becomes 4 and
  // 100 becomes 96.
  before += jam_lastread_record(testing::jam_crc("sysop"), 1, 8, 100);
  after += jam_lastread_record(testing::jam_crc("sysop"), 1, 4, 96);
  before += jam_lastread_record(0xFFFFFFFF, 0xFFFFFFFF, 8, 100);  // removed: as it is
  after += jam_lastread_record(0xFFFFFFFF, 0xFFFFFFFF, 8, 100);
  // Only CRC and id together mark a removed user, so this record is renumbered: 3 becomes 0 and 5
  // becomes 2.
  before += jam_lastread_record(0xFFFFFFFF, 7, 3, 5);  // a CRC alone does not remove a user
  after += jam_lastread_record(0xFFFFFFFF, 7, 0, 2);
  before += jam_lastread_record(0x0A0D1A00, 0x1A, 0, 0x0D0A);
  after += jam_lastread_record(0x0A0D1A00, 0x1A, 0, 0x0D06);
  // Enough records to cross a block, then a piece shorter than a record.
  for (uint32_t i = 0; i < 5000; ++i) {
    // Both numbers start at 10 or more, past the highest dropped number 7, so each falls by
    // exactly four.
    before += jam_lastread_record(i, i, i + 10, i + 20);
    after += jam_lastread_record(i, i, i + 6, i + 16);
  }
  testing::write_file(dir.file("echo.jlr"), before + "\x01\x02\x03");
  platform::StringOut console;
  ASSERT_EQ(renumber_lastread(entry, testing::kills_of({1, 2, 3, 7}), console), LastreadResult::renumbered);
  // Compared inside EXPECT_TRUE so that a failure does not print some 80,000 bytes. The three
  // bytes added at the end of the old file must be missing here.
  EXPECT_TRUE(testing::read_file(dir.file("tempbase.jlr")) == after);
  EXPECT_EQ(console.text(), "");
  // A JAM base without P.jlr has no lastread file.
  ASSERT_EQ(::unlink(dir.file("echo.jlr").c_str()), 0);
  EXPECT_EQ(renumber_lastread(entry, testing::kills_of({1}), console), LastreadResult::no_lastread);
}

TEST(RenumberLastread, FileLargerThanOneBlock) {
  for (bool squish : {true, false}) {
    Area area(squish);
    std::vector<uint32_t> before, after;
    for (uint32_t i = 0; i < 70001; ++i) {
      // The remainder keeps the values within 16 bits for the folder layout. It also makes them
      // fall from 59999 back to 0, so the kill count cannot be found by walking forward only.
      before.push_back(i % 60000);
      // Up to n there are n / 2 even numbers: for 7 these are 2, 4 and 6, and 7 becomes 4.
      after.push_back(i % 60000 - (i % 60000) / 2);  // every even number dropped
    }
    pack::KillList kills;
    for (uint32_t n = 2; n < 70000; n += 2) kills.append(n);
    testing::write_file(area.lastread, area.records(before) + "\x07");
    platform::StringOut console;
    ASSERT_EQ(renumber_lastread(area.entry, kills, console), LastreadResult::renumbered) << area.name();
    EXPECT_TRUE(testing::read_file(area.temp) == area.records(after)) << area.name();
  }
}

TEST(RenumberLastread, NoLastreadFileChangesNothing) {
  for (bool squish : {true, false}) {
    Area area(squish);
    testing::write_file(area.dir.file("other"), "x");
    const testing::Snapshot before = testing::snapshot(area.dir.path());
    platform::StringOut console;
    EXPECT_EQ(renumber_lastread(area.entry, testing::kills_of({1, 2}), console), LastreadResult::no_lastread);
    // Comparing the whole folder also proves that no temporary file was left behind.
    EXPECT_EQ(testing::snapshot(area.dir.path()), before) << area.name();
    EXPECT_EQ(console.text(), "") << area.name();
  }
}

TEST(RenumberLastread, KeepsPermissionBitsAndOwner) {
  for (bool squish : {true, false}) {
    // A usual umask would take bits from modes such as 0664 and 0606 in a newly created file, so
    // they survive only if set explicitly. 02660 adds the set-group-ID bit.
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0606), mode_t(02660)}) {
      Area area(squish);
      testing::write_file(area.lastread, area.records({5, 9}));
      testing::chmod_or_fail(area.lastread, mode);
      // Giving a file to another owner needs root, so the owner and group are checked only then;
      // the mode is checked for every user.
      const bool root = ::geteuid() == 0;
      if (root) {
        ASSERT_EQ(::chown(area.lastread.c_str(), 4321, 8765), 0);
      }
      platform::StringOut console;
      ASSERT_EQ(renumber_lastread(area.entry, testing::kills_of({1}), console), LastreadResult::renumbered);
      EXPECT_EQ(testing::read_file(area.temp), area.records({4, 8}));
      EXPECT_EQ(testing::mode_of(area.temp), mode) << area.name() << " " << std::oct << mode;
      if (root) {
        struct stat info {};
        ASSERT_EQ(::stat(area.temp.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 8765u);
      }
    }
  }
}

// On POSIX, renaming over a file depends on the rights of its folder, not its own, so 0444 alone
// would not stop the replacement. The refusal has to come from looking at the file's mode.
TEST(RenumberLastread, ReadOnlyLastreadStaysAsItWas) {
  for (bool squish : {true, false}) {
    Area area(squish);
    const std::string old = area.records({4, 8});
    testing::write_file(area.lastread, old);
    testing::chmod_or_fail(area.lastread, 0444);
    platform::StringOut console;
    EXPECT_EQ(renumber_lastread(area.entry, testing::kills_of({1, 2}), console), LastreadResult::failed);
    EXPECT_EQ(testing::read_file(area.lastread), old) << area.name();
    EXPECT_EQ(testing::mode_of(area.lastread), 0444u);
    EXPECT_FALSE(platform::path_exists(area.temp)) << area.name();
    EXPECT_EQ(console.text(), "\nCan't delete " + area.lastread + ".\n\nCan't rename " + area.temp + " to " +
                                  area.lastread + ".\n Area " + area.entry.full_path + " left unpacked.\n");
  }
}

TEST(RenumberLastread, StaleTemporaryFileIsReplacedNotWrittenThrough) {
  for (bool squish : {true, false}) {
    Area area(squish);
    testing::write_file(area.lastread, area.records({3}));
    // A link where the temporary file goes: what it points at must not be touched.
    testing::write_file(area.dir.file("victim"), "keep me");
    // Opening the temporary name for writing would follow this link and overwrite the victim; the
    // link itself has to be replaced.
    ASSERT_EQ(::symlink(area.dir.file("victim").c_str(), area.temp.c_str()), 0);
    platform::StringOut console;
    ASSERT_EQ(renumber_lastread(area.entry, testing::kills_of({1}), console), LastreadResult::renumbered);
    EXPECT_TRUE(platform::is_regular_file(area.temp)) << area.name();
    EXPECT_EQ(testing::read_file(area.temp), area.records({2})) << area.name();
    EXPECT_EQ(testing::read_file(area.dir.file("victim")), "keep me") << area.name();
  }
}

TEST(RenumberLastread, LastreadThatIsNoFileFails) {
  for (bool squish : {true, false}) {
    Area area(squish);
    ASSERT_EQ(::mkdir(area.lastread.c_str(), 0755), 0);
    platform::StringOut console;
    // A folder under the lastread name is reported as a failure, not as a missing lastread file.
    EXPECT_EQ(renumber_lastread(area.entry, testing::kills_of({1}), console), LastreadResult::failed);
    EXPECT_TRUE(platform::is_folder(area.lastread));
    EXPECT_FALSE(platform::path_exists(area.temp));
    EXPECT_NE(console.text().find("left unpacked"), std::string::npos) << console.text();
  }
}

// Runs renumber_lastread in a child whose files may not grow past `limit` bytes, as on a
// full disk; gives the result and the console text.
std::pair<int, std::string> renumber_with_file_limit(const Area& area, const pack::KillList& kills, rlim_t limit) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, "pipe"};
  // The limit is set in a child because it holds for the whole process and a lowered hard limit
  // cannot be raised again without privilege. The child leaves by _exit, so it runs no destructors
  // and does not remove the temporary folder the parent still checks.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Without this, a write past the limit would kill the child by signal; ignored, it makes the
    // write fail with an error that the code can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    // Code 100 sets a failed setup apart from the result values. The limit applies to files, not
    // to the pipe, so the console text gets through even with a limit of 0.
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(100);
    platform::StringOut console;
    const LastreadResult result = renumber_lastread(area.entry, kills, console);
    (void)!::write(pipe_fds[1], console.text().data(), console.text().size());
    ::_exit(int(result));
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  // Reads until end of file, which comes only once every write end is closed, hence the parent's
  // close above. Reading before waiting also keeps the child from blocking on a full pipe.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which the callers' comparison with a result value then
  // reports.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(RenumberLastread, FailedWriteKeepsTheOldFile) {
  for (bool squish : {true, false}) {
    // The new file would need 100,000 bytes in a folder area and 200,000 in a Squish base, so
    // every limit is too small. They make the write fail at the very start, within the first
    // record, and after much has been written.
    for (rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(5000), rlim_t(70000)}) {
      Area area(squish);
      std::vector<uint32_t> values(50000);
      for (uint32_t i = 0; i < values.size(); ++i) values[i] = i % 30000;
      const std::string old = area.records(values);
      testing::write_file(area.lastread, old);
      auto [result, text] = renumber_with_file_limit(area, testing::kills_of({1, 2, 3}), limit);
      EXPECT_EQ(result, int(LastreadResult::failed)) << area.name() << " limit " << limit;
      EXPECT_TRUE(testing::read_file(area.lastread) == old) << area.name() << " limit " << limit;
      // The partly written file has to be removed again.
      EXPECT_FALSE(platform::path_exists(area.temp)) << area.name() << " limit " << limit;
      EXPECT_NE(text.find(area.lastread), std::string::npos) << text;
      EXPECT_NE(text.find("left unpacked"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace zavik::finish
