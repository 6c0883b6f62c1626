// copy_file: a whole-file copy to a new name that never replaces, keeps the permission
// bits and modification time exactly, and leaves no partial target when it fails.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/file_ops.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using platform::copy_file;

// Source and target differ in length, contents and mode, so a replaced target would show in more
// than one check. The inode comparison adds what the others can't: it catches a copy that removes
// the old file and then creates a new one under the same name.
TEST(CopyFile, OntoAnExistingFileFailsAndLeavesItUnchanged) {
  TempDir dir;
  make_file(dir.file("from"), pattern_bytes(4096, 1), 0644);
  make_file(dir.file("to"), "old target", 0600);
  // Taken before the copy, because a target that was deleted and recreated can't be recognised
  // from its name afterwards.
  const ino_t inode = lstat_or_zero(dir.file("to")).st_ino;

  platform::Status copied = copy_file(dir.file("from"), dir.file("to"));

  EXPECT_FALSE(copied);
  // Pins the reason for the failure. Without it the test would also pass if the copy failed for
  // something unrelated, such as a source it could not open.
  EXPECT_EQ(copied.error_number(), EEXIST);
  EXPECT_EQ(read_file(dir.file("to")), "old target");
  EXPECT_EQ(mode_bits(dir.file("to")), 0600u);
  EXPECT_EQ(lstat_or_zero(dir.file("to")).st_ino, inode);
  EXPECT_EQ(read_file(dir.file("from")), pattern_bytes(4096, 1));
}

// An open with O_CREAT but without O_EXCL follows a dangling link and creates the file it points
// to. The check on `behind` catches that, and the last one catches a copy that replaces the link
// itself.
TEST(CopyFile, OntoADanglingLinkFailsAndCreatesNothingBehindIt) {
  TempDir dir;
  make_file(dir.file("from"), "bytes", 0644);
  ASSERT_EQ(::symlink(dir.file("behind").c_str(), dir.file("to").c_str()), 0);
  EXPECT_FALSE(copy_file(dir.file("from"), dir.file("to")));
  EXPECT_FALSE(exists(dir.file("behind")));
  EXPECT_TRUE(S_ISLNK(lstat_or_zero(dir.file("to")).st_mode));
}

// Sizes around the copy buffer and a few MiB; in the same folder and, where /dev/shm is
// another file system, across file systems (where the kernel copy may not apply).
struct CopyCase {
  // Length of the source in bytes; the test also passes it to pattern_bytes as the second
  // argument.
  size_t size;
  // True puts the target in the OtherFsDir, false in the same TempDir as the source.
  bool across;
};

// Yields the tail of a generated test name for CopyBytes and FullTarget. GoogleTest accepts only
// letters, digits and underscores there, hence no spaces.
std::string where(bool across) { return across ? "another_file_system" : "the_same_folder"; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CopyCase. Without it a failing case would be shown as raw bytes of the struct.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.size << " bytes to " << (c.across ? "another file system" : "the same folder");
}

// The leading :: is required: inside zavik::testing a plain `testing` names this project's
// namespace, not GoogleTest's.
class CopyBytes : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyBytes, EveryByteArrivesAndTheSourceStays) {
  TempDir dir;
  OtherFsDir other(dir.path());
  // Skips just the cases that need a second file system; the same-folder cases still run on a
  // machine without one.
  if (GetParam().across && !other.usable()) GTEST_SKIP() << "/dev/shm is not a second file system here";
  const std::string bytes = pattern_bytes(GetParam().size, unsigned(GetParam().size));
  const std::string from = dir.file("from");
  const std::string to = GetParam().across ? other.file("to") : dir.file("to");
  make_file(from, bytes, 0644);

  EXPECT_TRUE(copy_file(from, to));

  EXPECT_EQ(lstat_or_zero(to).st_size, off_t(bytes.size()));
  // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both strings, up to
  // 3 MiB of them, when they differ.
  EXPECT_TRUE(read_file(to) == bytes) << "the copy differs from the source";
  EXPECT_TRUE(read_file(from) == bytes);
  // Within one folder, two different inode numbers show that the target is a file of its own and
  // not a hard link to the source.
  EXPECT_NE(lstat_or_zero(to).st_ino, lstat_or_zero(from).st_ino);
}

// 65535 and 65537 lie one byte either side of 65536. 3 * 1024 * 1024 + 5 is 48 blocks of 65536
// plus a tail of 5 bytes, so a copy that handles only whole blocks loses the tail. Size 0 checks
// that an empty source still produces a target.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyBytes,
                         ::testing::Values(CopyCase{0, false}, CopyCase{1, false}, CopyCase{65535, false},
                                           CopyCase{65537, false}, CopyCase{3 * 1024 * 1024 + 5, false},
                                           CopyCase{0, true}, CopyCase{65537, true},
                                           CopyCase{3 * 1024 * 1024 + 5, true}),
                         [](const auto& info) {
                           // For example, {65537, true} becomes
                           // 65537_bytes_to_another_file_system. Names must be unique within the
                           // suite, so two cases may not share both size and place.
                           return std::to_string(info.param.size) + "_bytes_to_" + where(info.param.across);
                         });

class CopyMode : public ::testing::TestWithParam<mode_t> {};

// The source gets the mode under test and a fixed time before the copy, and the target is then
// compared with those same values.
TEST_P(CopyMode, PermissionBitsAndModificationTimeAreKeptExactly) {
  TempDir dir;
  // A umask of 077 strips the group and other bits from a file as it is created: 0640 would come
  // out as 0600. The copy therefore has to set the mode explicitly to pass.
  const mode_t old_umask = ::umask(077);  // the copy's mode must not depend on it
  make_file(dir.file("from"), "lastread", GetParam());
  // The first entry is the access time, the second the modification time. The nanoseconds use all
  // nine digits, so a copy that keeps whole seconds or microseconds (987654000) is noticed.
  const timespec times[2] = {{1100000000, 5}, {1200000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("from").c_str(), times, 0), 0);

  // The result is stored, not asserted on the spot, because a failed ASSERT returns at once and
  // would leave the changed umask in force for the rest of the process.
  platform::Status copied = copy_file(dir.file("from"), dir.file("to"));
  ::umask(old_umask);

  ASSERT_TRUE(copied) << copied.message();
  EXPECT_EQ(mode_bits(dir.file("to")), GetParam());
  const struct stat to = lstat_or_zero(dir.file("to"));
  EXPECT_EQ(to.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(to.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(read_file(dir.file("to")), "lastread");
}

// 0400 has no owner write bit, yet the target must still be filled, so the bytes have to go
// through a descriptor that was opened for writing beforehand. 0666, 0755 and 0604 carry bits for
// others that the umask would remove.
INSTANTIATE_TEST_SUITE_P(Modes, CopyMode, ::testing::Values(0640, 0400, 0600, 0666, 0755, 0000, 0604),
                         [](const auto& info) { return mode_name(info.param); });

// A copy that created the target before opening the source would leave an empty `to` behind.
TEST(CopyFile, MissingSourceFailsAndCreatesNoTarget) {
  TempDir dir;
  platform::Status copied = copy_file(dir.file("none"), dir.file("to"));
  EXPECT_FALSE(copied);
  EXPECT_EQ(copied.error_number(), ENOENT);
  EXPECT_FALSE(exists(dir.file("to")));
}

// On Linux a folder can be opened for reading, and the failure comes only at the first read. The
// copy must therefore detect the type or clean up after itself; the test leaves the error number
// open.
TEST(CopyFile, FolderSourceFailsAndCreatesNoTarget) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  EXPECT_FALSE(copy_file(dir.file("folder"), dir.file("to")));
  EXPECT_FALSE(exists(dir.file("to")));
}

// ENOENT here comes from the target side, since the source exists: copy_file does not create
// missing folders.
TEST(CopyFile, TargetInAMissingFolderFails) {
  TempDir dir;
  make_file(dir.file("from"), "x", 0644);
  platform::Status copied = copy_file(dir.file("from"), dir.file("no/to"));
  EXPECT_FALSE(copied);
  EXPECT_EQ(copied.error_number(), ENOENT);
}

// Runs copy_file in a child whose file size limit is `limit` bytes, with SIGXFSZ ignored
// so that writes past it fail with EFBIG the way a full disk fails them. The child's
// exit code is 0 for a failed copy, 1 for a copy that claimed success.
int copy_with_size_limit(const std::string& from, const std::string& to, rlim_t limit) {
  // A size limit applies to the whole process, and a lowered hard limit can't be raised again
  // without privilege. Setting it in a child leaves the test process unaffected.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are set to the same value.
    rlimit cap{limit, limit};
    // Code 3 keeps a failed setup apart from both copy results. _exit skips exit handlers and
    // stdio buffers inherited from the test process, which would otherwise run or be flushed
    // twice.
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(3);
    ::_exit(copy_file(from, to) ? 1 : 0);
  }
  int raw = 0;
  // -1 stands for a failed fork or wait. The fork is tested first, so waitpid is never called with
  // a negative pid.
  if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
  // A child killed by a signal gives 128 plus its number, for example 137 for signal 9. A crash
  // can thus not be mistaken for 0, the expected failed copy.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

class FullTarget : public ::testing::TestWithParam<bool> {};

TEST_P(FullTarget, FailsAndLeavesNoPartialTarget) {
  TempDir dir;
  OtherFsDir other(dir.path());
  if (GetParam() && !other.usable()) GTEST_SKIP() << "/dev/shm is not a second file system here";
  const std::string from = dir.file("from");
  const std::string to = GetParam() ? other.file("to") : dir.file("to");
  make_file(from, pattern_bytes(1024 * 1024), 0644);

  // The limit of 102400 bytes lies inside the second 65536-byte block of a 1048576-byte source. A
  // write that crosses the limit is first cut short and only the next one fails, so a copy that
  // takes a short write for success would return 1 here.
  EXPECT_EQ(copy_with_size_limit(from, to, 100 * 1024), 0) << "a copy cut short was reported as done";

  EXPECT_FALSE(exists(to)) << "a partial target was left behind";
  EXPECT_EQ(read_file(from), pattern_bytes(1024 * 1024));
}

INSTANTIATE_TEST_SUITE_P(SameAndOtherFileSystem, FullTarget, ::testing::Bool(),
                         [](const auto& info) { return where(info.param); });

// The limit is exactly half of the 131072 bytes. With 65536-byte writes the first fits completely
// and the second fails without writing a byte, so no short write gives a warning.
TEST(CopyFile, FullTargetAtAnExactBlockBoundaryFailsToo) {
  TempDir dir;
  make_file(dir.file("from"), pattern_bytes(65536 * 2), 0644);
  EXPECT_EQ(copy_with_size_limit(dir.file("from"), dir.file("to"), 65536), 0);
  EXPECT_FALSE(exists(dir.file("to")));
}

}  // namespace
}  // namespace zavik::testing
