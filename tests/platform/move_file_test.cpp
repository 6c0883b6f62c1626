// move_file and move_or_copy_file: never replace an existing name, and otherwise move the
// file whole; across file systems move_or_copy_file copies and deletes.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/file_ops.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using MoveFunction = platform::Status (*)(const std::string&, const std::string&);

struct MoveCase {
  // Names the case in failure messages.
  const char* name;
  // The function under test; both candidates share the signature, so one set of tests serves for
  // both.
  MoveFunction move;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// Holds what the two functions have in common on a single file system; where they differ, across
// file systems, separate tests follow below.
class AnyMove : public ::testing::TestWithParam<MoveCase> {};

// POSIX rename replaces an existing target without complaint, so a plain call to it would fail
// here. The two files differ in size, contents and mode, which makes a mix-up visible.
TEST_P(AnyMove, OntoAnExistingFileFailsAndBothStayIntact) {
  TempDir dir;
  const std::string from = dir.file("tempbase.sqd");
  const std::string to = dir.file("area.sqd");
  make_file(from, pattern_bytes(5000, 1), 0644);
  make_file(to, pattern_bytes(7000, 2), 0600);

  platform::Status moved = GetParam().move(from, to);

  EXPECT_FALSE(moved);
  EXPECT_EQ(moved.error_number(), EEXIST);
  EXPECT_EQ(read_file(from), pattern_bytes(5000, 1));
  EXPECT_EQ(read_file(to), pattern_bytes(7000, 2));
  EXPECT_EQ(mode_bits(to), 0600u);
}

// A target of zero length is still an existing name; code that judged by size would overwrite it.
TEST_P(AnyMove, OntoAnEmptyExistingFileFailsToo) {
  TempDir dir;
  make_file(dir.file("from"), "new", 0644);
  make_file(dir.file("to"), "", 0644);
  EXPECT_FALSE(GetParam().move(dir.file("from"), dir.file("to")));
  EXPECT_EQ(read_file(dir.file("from")), "new");
  EXPECT_EQ(read_file(dir.file("to")), "");
}

// A check that follows links would report the name as free, since "nowhere" does not exist. The
// link has to count as an occupied name.
TEST_P(AnyMove, OntoADanglingLinkFailsAndTheLinkStays) {
  TempDir dir;
  make_file(dir.file("from"), "new", 0644);
  ASSERT_EQ(::symlink("nowhere", dir.file("to").c_str()), 0);
  EXPECT_FALSE(GetParam().move(dir.file("from"), dir.file("to")));
  EXPECT_EQ(read_file(dir.file("from")), "new");
  EXPECT_TRUE(S_ISLNK(lstat_or_zero(dir.file("to")).st_mode));
  EXPECT_FALSE(exists(dir.file("nowhere")));
}

// POSIX rename reports success for a file renamed to itself, but here it must fail. The greater
// danger is a move that ends by removing the source, which would be the only copy.
TEST_P(AnyMove, OntoItselfFailsAndKeepsTheFile) {
  TempDir dir;
  make_file(dir.file("same"), "bytes", 0644);
  EXPECT_FALSE(GetParam().move(dir.file("same"), dir.file("same")));
  EXPECT_EQ(read_file(dir.file("same")), "bytes");
}

// The kept inode shows that the file was moved and not copied, also by move_or_copy_file. A link
// count of 1 shows that no second name is left, which matters for a move made of link and unlink.
TEST_P(AnyMove, MovesTheSameFileToAFreeName) {
  TempDir dir;
  const std::string from = dir.file("tempbase.sqi");
  const std::string to = dir.file("area.sqi");
  make_file(from, pattern_bytes(3000), 0640);
  const ino_t inode = lstat_or_zero(from).st_ino;

  EXPECT_TRUE(GetParam().move(from, to));

  EXPECT_FALSE(exists(from));
  EXPECT_EQ(lstat_or_zero(to).st_ino, inode);
  EXPECT_EQ(lstat_or_zero(to).st_nlink, 1u);
  EXPECT_EQ(read_file(to), pattern_bytes(3000));
  EXPECT_EQ(mode_bits(to), 0640u);
}

TEST_P(AnyMove, MissingSourceFailsAndCreatesNothing) {
  TempDir dir;
  platform::Status moved = GetParam().move(dir.file("none"), dir.file("to"));
  EXPECT_FALSE(moved);
  EXPECT_EQ(moved.error_number(), ENOENT);
  EXPECT_FALSE(exists(dir.file("to")));
}

// Runs the tests above once for each function.
INSTANTIATE_TEST_SUITE_P(Moves, AnyMove,
                         ::testing::Values(MoveCase{"move_file", platform::move_file},
                                           MoveCase{"move_or_copy_file", platform::move_or_copy_file}),
                         ByName());

// EXDEV lets a caller tell this case, where copying would help, from a target that already exists.
TEST(MoveFile, AcrossFileSystemsFailsAndKeepsTheSource) {
  TempDir dir;
  OtherFsDir other(dir.path());
  if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a second file system here";
  make_file(dir.file("from"), "bytes", 0644);

  platform::Status moved = platform::move_file(dir.file("from"), other.file("to"));

  EXPECT_FALSE(moved);
  EXPECT_EQ(moved.error_number(), EXDEV);
  EXPECT_EQ(read_file(dir.file("from")), "bytes");
  EXPECT_FALSE(exists(other.file("to")));
}

// The source lies on the other file system this time and the target in the TempDir. The kernel
// can't rename between the two, so the result shows the copy followed by the deletion.
TEST(MoveOrCopyFile, AcrossFileSystemsCopiesEveryByteModeAndTimeThenDeletes) {
  TempDir dir;
  OtherFsDir other(dir.path());
  if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a second file system here";
  const std::string from = other.file("5.msg");
  const std::string to = dir.file("5.msg");
  const std::string bytes = pattern_bytes(3 * 1024 * 1024 + 17);
  make_file(from, bytes, 0640);
  // The second entry is the modification time. Its nanoseconds would be lost by a copy that keeps
  // seconds only.
  const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);

  EXPECT_TRUE(platform::move_or_copy_file(from, to));

  // The source may disappear only after the copy is complete; the checks that follow make sure
  // that nothing was lost with it.
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(read_file(to), bytes);
  EXPECT_EQ(mode_bits(to), 0640u);
  EXPECT_EQ(lstat_or_zero(to).st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(lstat_or_zero(to).st_mtim.tv_nsec, 123456789);
}

// The fallback to copying must keep the rule against replacing. The source has to survive as well:
// a deletion that did not depend on the copy's success would lose its contents.
TEST(MoveOrCopyFile, AcrossFileSystemsOntoAnExistingFileChangesNothing) {
  TempDir dir;
  OtherFsDir other(dir.path());
  if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a second file system here";
  make_file(other.file("from"), pattern_bytes(10000, 3), 0644);
  make_file(dir.file("to"), pattern_bytes(20000, 4), 0644);

  platform::Status moved = platform::move_or_copy_file(other.file("from"), dir.file("to"));

  EXPECT_FALSE(moved);
  EXPECT_EQ(moved.error_number(), EEXIST);
  EXPECT_EQ(read_file(other.file("from")), pattern_bytes(10000, 3));
  EXPECT_EQ(read_file(dir.file("to")), pattern_bytes(20000, 4));
}

}  // namespace
}  // namespace zavik::testing
