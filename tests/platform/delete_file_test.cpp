// delete_file: refuses read-only files (also for root), missing paths, folders and links,
// changing nothing; deletes ordinary files.
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/file_ops.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using platform::delete_file;

// The parameter is the file's full mode, which the cases below choose without the owner write bit
// (0200).
class ReadOnlyDelete : public ::testing::TestWithParam<mode_t> {};

// Unlinking needs write permission on the folder, not on the file, and root passes permission
// checks anyway. A bare unlink would therefore succeed; EACCES has to come from a look at the mode
// bits beforehand.
TEST_P(ReadOnlyDelete, IsRefusedAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("base.sqd");
  make_file(path, "message bytes", GetParam());
  // Kept to show afterwards that a refusal leaves no trace: no changed mode, no recreated file, no
  // lost link.
  const struct stat before = lstat_or_zero(path);

  platform::Status deleted = delete_file(path);

  EXPECT_FALSE(deleted);
  EXPECT_EQ(deleted.error_number(), EACCES);
  // An ASSERT, because the comparisons below mean nothing once the file is gone.
  ASSERT_TRUE(exists(path)) << "unlink went ahead although the file has no owner write bit";
  const struct stat after = lstat_or_zero(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  EXPECT_EQ(read_file(path), "message bytes");
}

// No owner write bit, whatever the other bits say (group and others may write).
INSTANTIATE_TEST_SUITE_P(OwnerCannotWrite, ReadOnlyDelete,
                         ::testing::Values(0400, 0444, 0000, 0500, 0466, 0577, 04555),
                         [](const auto& info) { return mode_name(info.param); });

class WritableDelete : public ::testing::TestWithParam<mode_t> {};

// The counterpart to ReadOnlyDelete: with the owner write bit set, the other bits must not prevent
// deletion.
TEST_P(WritableDelete, RemovesTheFile) {
  TempDir dir;
  const std::string path = dir.file("1.msg");
  make_file(path, "x", GetParam());
  EXPECT_TRUE(delete_file(path));
  EXPECT_FALSE(exists(path));
}

// 0200 has no read bit, so a delete_file that had to open the file for reading would fail here for
// an ordinary user.
INSTANTIATE_TEST_SUITE_P(OwnerCanWrite, WritableDelete, ::testing::Values(0600, 0200, 0644, 0777, 0622),
                         [](const auto& info) { return mode_name(info.param); });

// A size of zero must not be taken for a missing file.
TEST(DeleteFile, EmptyFileIsDeletedAndNeighboursStay) {
  TempDir dir;
  make_file(dir.file("a"), "", 0644);
  make_file(dir.file("b"), "keep", 0644);
  EXPECT_TRUE(delete_file(dir.file("a")));
  EXPECT_FALSE(exists(dir.file("a")));
  EXPECT_EQ(read_file(dir.file("b")), "keep");
}

TEST(DeleteFile, MissingFileFails) {
  TempDir dir;
  platform::Status deleted = delete_file(dir.file("nothing"));
  EXPECT_FALSE(deleted);
  EXPECT_EQ(deleted.error_number(), ENOENT);
}

// The folder is empty on purpose: C's remove() would delete an empty folder, so a switch from
// unlink to remove would show up here.
TEST(DeleteFile, FolderIsRefusedAndStays) {
  TempDir dir;
  const std::string folder = dir.file("area");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  EXPECT_FALSE(delete_file(folder));
  EXPECT_TRUE(exists(folder));
  EXPECT_TRUE(S_ISDIR(lstat_or_zero(folder).st_mode));
}

// The target is 0644 and therefore writable, so the owner write bit gives no ground for refusal.
// It must come from the type of the link itself, which lstat reports and stat does not.
TEST(DeleteFile, LinkIsRefusedAndBothLinkAndTargetStay) {
  TempDir dir;
  const std::string target = dir.file("target");
  const std::string link = dir.file("link");
  make_file(target, "target bytes", 0644);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  EXPECT_FALSE(delete_file(link));

  EXPECT_TRUE(S_ISLNK(lstat_or_zero(link).st_mode));
  EXPECT_EQ(read_file(target), "target bytes");
}

// stat fails on this link because it follows it, whereas the link itself does exist. The last
// check makes sure that it has not been unlinked.
TEST(DeleteFile, DanglingLinkIsRefusedAndStays) {
  TempDir dir;
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink("no-such-file", link.c_str()), 0);
  EXPECT_FALSE(delete_file(link));
  EXPECT_TRUE(S_ISLNK(lstat_or_zero(link).st_mode));
}

// Mode 0644 passes the write-bit test, so the FIFO must be refused for its type. Opening one to
// find out could block until another process opens the other end.
TEST(DeleteFile, FifoIsRefusedAndStays) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(delete_file(fifo));
  EXPECT_TRUE(S_ISFIFO(lstat_or_zero(fifo).st_mode));
}

}  // namespace
}  // namespace zavik::testing
