// A Squish area after the driver's finishing sequence: the packed copy's .sqd and .sqi in
// its place with the old files' attributes, the pointers renumbered, no "tempbase" file
// left, every other file of the folder as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "finish/finish.h"
#include "finish_fixture.h"
#include "platform/file_ops.h"
#include "support/temp_dir.h"

namespace zavik::finish {
namespace {

using testing::Snapshot;
using testing::TempDir;

// Each test lays out an old base "echo" and a packed copy "tempbase" in a temporary folder, runs
// the finishing step and compares what is on disk afterwards. Four tests go through
// finish_like_driver with a list of killed message numbers, which decides how the pointers in
// echo.sql move; the last calls replace_base directly to reach its failure path. Contents, modes
// and any snapshot must be in place before that call, since the checks compare against them.
void expect_no_packed_copy_left(const TempDir& dir) {
  for (const auto& [path, entry] : testing::snapshot(dir.path())) {
    // rfind with position 0 can match at the start of the path alone, so it yields 0 exactly when
    // the name begins with "tempbase".
    EXPECT_NE(path.rfind("tempbase", 0), 0u) << path << " left behind";
  }
}

TEST(ReplaceSquish, PackedCopyTakesTheAreasPlace) {
  TempDir dir;
  testing::write_file(dir.file("echo.sqd"), "old data");
  testing::write_file(dir.file("echo.sqi"), "old index");
  testing::write_file(dir.file("echo.sql"), testing::records32({0, 2, 3, 4, 5, 7, 8, 100}));
  // Three different modes, so that a mode carried over to the wrong file shows up in the checks
  // below.
  testing::chmod_or_fail(dir.file("echo.sqd"), 0640);
  testing::chmod_or_fail(dir.file("echo.sqi"), 0604);
  testing::chmod_or_fail(dir.file("echo.sql"), 0660);
  // The length 9 is spelled out because the data holds a zero byte: built from the bare literal,
  // the string would end after "new". The 0x1A at the end likewise has to arrive unchanged.
  testing::write_file(dir.file("tempbase.sqd"), std::string("new\0data\x1A", 9));
  testing::write_file(dir.file("tempbase.sqi"), "new index");
  // Files of other bases and programs in the same folder.
  testing::write_file(dir.file("other.sqd"), "another base");
  testing::write_file(dir.file("echo.bak"), "a backup");
  testing::write_file(dir.file(".hidden"), "hidden");
  ::mkdir(dir.file("sub").c_str(), 0750);
  // Same file name one level down: the replacement must not reach into subfolders.
  testing::write_file(dir.file("sub/echo.sqd"), "not this one");
  Snapshot others = testing::snapshot(dir.path());
  // The packed copy is erased here but not from the later snapshot, so a leftover tempbase file
  // would also make the two differ.
  for (const char* ours : {"echo.sqd", "echo.sqi", "echo.sql", "tempbase.sqd", "tempbase.sqi"}) others.erase(ours);

  const arealist::AreaEntry entry = testing::squish_entry(dir.path(), "echo");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(entry, testing::kills_of({1, 2, 3, 7}), console),
            testing::Finished::replaced);

  EXPECT_EQ(testing::read_file(dir.file("echo.sqd")), std::string("new\0data\x1A", 9));
  EXPECT_EQ(testing::read_file(dir.file("echo.sqi")), "new index");
  // Each pointer drops by the number of killed messages at or below it. With 1, 2, 3 and 7 killed,
  // 5 becomes 5 - 3 = 2, the killed 7 becomes 7 - 4 = 3 (the new number of old message 6), and
  // 100, beyond the kills, becomes 96.
  EXPECT_EQ(testing::read_file(dir.file("echo.sql")), testing::records32({0, 0, 0, 1, 2, 3, 4, 96}));
  EXPECT_EQ(testing::mode_of(dir.file("echo.sqd")), 0640u);
  EXPECT_EQ(testing::mode_of(dir.file("echo.sqi")), 0604u);
  EXPECT_EQ(testing::mode_of(dir.file("echo.sql")), 0660u);
  expect_no_packed_copy_left(dir);
  Snapshot after = testing::snapshot(dir.path());
  for (const char* ours : {"echo.sqd", "echo.sqi", "echo.sql"}) after.erase(ours);
  EXPECT_EQ(after, others);
  EXPECT_EQ(console.text(), "");
}

TEST(ReplaceSquish, EveryMessageDropped) {
  TempDir dir;
  testing::write_file(dir.file("echo.sqd"), std::string(600, 'o'));
  testing::write_file(dir.file("echo.sqi"), std::string(36, 'i'));
  testing::write_file(dir.file("echo.sql"), testing::records32({1, 2, 3, 9}));
  // Shorter than the old 600 bytes, so old data surviving past byte 256 would be noticed.
  testing::write_file(dir.file("tempbase.sqd"), std::string(256, '\0'));
  // An empty index is a valid packed copy, unlike the missing one in the last test, which stops
  // the replacement.
  testing::write_file(dir.file("tempbase.sqi"), "");
  const arealist::AreaEntry entry = testing::squish_entry(dir.path(), "echo");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(entry, testing::kills_of({1, 2, 3}), console), testing::Finished::replaced);
  EXPECT_EQ(testing::read_file(dir.file("echo.sqd")), std::string(256, '\0'));
  EXPECT_EQ(testing::read_file(dir.file("echo.sqi")), "");
  EXPECT_EQ(testing::read_file(dir.file("echo.sql")), testing::records32({0, 0, 0, 6}));
  expect_no_packed_copy_left(dir);
}

TEST(ReplaceSquish, BaseWithoutIndexOrLastread) {
  TempDir dir;
  testing::write_file(dir.file("echo.sqd"), "old data");
  testing::chmod_or_fail(dir.file("echo.sqd"), 0664);
  testing::write_file(dir.file("tempbase.sqd"), "new data");
  testing::write_file(dir.file("tempbase.sqi"), "new index");
  // Differs from the 0664 of echo.sqd, so an index that merely kept its own mode would fail the
  // check below.
  testing::chmod_or_fail(dir.file("tempbase.sqi"), 0600);
  const arealist::AreaEntry entry = testing::squish_entry(dir.path(), "echo");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(entry, testing::kills_of({1}), console), testing::Finished::replaced);
  EXPECT_EQ(testing::read_file(dir.file("echo.sqi")), "new index");
  EXPECT_EQ(testing::mode_of(dir.file("echo.sqi")), 0664u) << "the index takes the data file's bits";
  // Without an old pointer file there is nothing to renumber, and none may be created.
  EXPECT_FALSE(platform::path_exists(dir.file("echo.sql")));
  expect_no_packed_copy_left(dir);
  EXPECT_EQ(console.text(), "");
}

TEST(ReplaceSquish, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to other owners";
  TempDir dir;
  for (const char* name : {"echo.sqd", "echo.sqi", "echo.sql"}) {
    // The std::string makes this compare characters, not pointers. Pointer 3 with message 1 killed
    // has to become 2, so the owner must survive a change of the file's contents.
    testing::write_file(dir.file(name), name == std::string("echo.sql") ? testing::records32({3}) : "old");
    ASSERT_EQ(::chown(dir.file(name).c_str(), 1234, 5678), 0);
  }
  testing::write_file(dir.file("tempbase.sqd"), "new data");
  testing::write_file(dir.file("tempbase.sqi"), "new index");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(testing::squish_entry(dir.path(), "echo"), testing::kills_of({1}), console),
            testing::Finished::replaced);
  for (const char* name : {"echo.sqd", "echo.sqi", "echo.sql"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u) << name;
    EXPECT_EQ(info.st_gid, 5678u) << name;
  }
}

TEST(ReplaceSquish, StopsBeforeTouchingTheAreaWhenThePackedCopyIsIncomplete) {
  // Called without its check: the packed copy has no index file.
  TempDir dir;
  testing::write_file(dir.file("echo.sqd"), "old data");
  testing::write_file(dir.file("echo.sqi"), "old index");
  testing::write_file(dir.file("tempbase.sqd"), "new data");
  const Snapshot before = testing::snapshot(dir.path());
  const arealist::AreaEntry entry = testing::squish_entry(dir.path(), "echo");
  platform::StringOut console;
  // A missing index is reported as disk_full too. It has to be found before echo.sqd is replaced,
  // or new data would end up beside the old index.
  EXPECT_EQ(replace_base(entry, console), ReplaceResult::disk_full);
  // The area as it was; the incomplete packed copy is gone, so it stops no later run.
  Snapshot expected = before;
  expected.erase("tempbase.sqd");
  EXPECT_EQ(testing::snapshot(dir.path()), expected);
  // Just the start of the message is fixed; the next check wants the missing file's path somewhere
  // in it.
  EXPECT_EQ(console.text().rfind("\n Replacing " + entry.full_path + " stopped: ", 0), 0u) << console.text();
  EXPECT_NE(console.text().find(dir.file("tempbase.sqi")), std::string::npos) << console.text();
}

}  // namespace
}  // namespace zavik::finish
