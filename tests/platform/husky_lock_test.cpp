// The husky lock file in both of its forms: created exclusively, or an fcntl lock on its
// first byte; another program holding it; removal at the end; and the paths it must
// never write through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/husky_lock.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace zavik::platform {
namespace {

using Result = HuskyLock::Result;
using testing::exists;
using testing::make_file;
using testing::read_file;
using testing::TempDir;

// Checks a rule of try_take along the way: the status holds an error exactly when the result is
// `refused`. A lock that is `held` is a normal answer and leaves the status ok.
Result take(const std::string& path, bool advisory, std::optional<HuskyLock>* lock) {
  Status status;
  Result result = HuskyLock::try_take(path, advisory, lock, &status);
  EXPECT_EQ(result == Result::refused, !status.is_ok()) << status.message();
  return result;
}

// Whether a child process could take a write lock on the first byte right now.
bool child_could_lock(const std::string& path) {
  // A child is needed because a process never conflicts with its own fcntl locks. Any lock it
  // obtains vanishes when it exits, so the probe leaves nothing behind.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    // Zero-initialised, so l_start is 0; with SEEK_SET and a length of 1 the region is exactly the
    // first byte.
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // False also covers a file that could not be opened, so callers should make sure that the file
  // exists.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs through the whole life of the exclusive form, where the existence of the file is the lock.
// That is why a second attempt is refused even within the same process, and why release has to
// remove the file.
TEST(HuskyLock, ExclusiveFileIsCreatedHeldAndRemoved) {
  TempDir dir;
  const std::string path = dir.file("husky.lck");
  std::optional<HuskyLock> lock;
  ASSERT_EQ(take(path, false, &lock), Result::taken);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(testing::mode_bits(path) & 077, 0u) << "only the owner may touch the lock file";

  std::optional<HuskyLock> second;
  EXPECT_EQ(take(path, false, &second), Result::held);
  EXPECT_FALSE(second);

  lock->release();
  EXPECT_FALSE(exists(path));
  // Taking it again proves that release freed the lock completely; `second` then owns the new
  // file.
  EXPECT_EQ(take(path, false, &second), Result::taken);
  second.reset();  // the destructor removes it too
  EXPECT_FALSE(exists(path));
}

// The exclusive form does not judge whether the owner still lives: any existing file counts as
// held, and its contents stay as they were.
TEST(HuskyLock, ExclusiveFileLeftByAnotherProgramIsHeldAndKept) {
  TempDir dir;
  const std::string path = dir.file("husky.lck");
  make_file(path, "12345\n");
  std::optional<HuskyLock> lock;
  EXPECT_EQ(take(path, false, &lock), Result::held);
  EXPECT_EQ(read_file(path), "12345\n");
}

// The link is dangling, so a plain creating open would follow it and make `target`. An exclusive
// one fails on the link's own name, which is reported as held, not refused.
TEST(HuskyLock, ExclusiveLockNeverCreatesTheTargetOfALink) {
  TempDir dir;
  const std::string path = dir.file("husky.lck");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), path.c_str()), 0);
  std::optional<HuskyLock> lock;
  EXPECT_EQ(take(path, false, &lock), Result::held);
  EXPECT_FALSE(exists(dir.file("target")));
}

// Here the lock is the fcntl region rather than the file's existence, so it is tested from another
// process.
TEST(HuskyLock, AdvisoryLockHoldsTheFirstByteAgainstOtherProcesses) {
  TempDir dir;
  const std::string path = dir.file("husky.lck");
  std::optional<HuskyLock> lock;
  ASSERT_EQ(take(path, true, &lock), Result::taken);
  EXPECT_FALSE(child_could_lock(path));
  // Looked at last: closing any descriptor of the file in this process drops its fcntl locks.
  EXPECT_EQ(read_file(path).size(), 1u);
  lock->release();
  EXPECT_FALSE(exists(path));
}

// Unlike in the exclusive form, a file that already exists does not mean that the lock is held; an
// unlocked one is taken over.
TEST(HuskyLock, AdvisoryLockTakesAnExistingFileOfTheUser) {
  TempDir dir;
  const std::string path = dir.file("husky.lck");
  make_file(path, "", 0600);
  std::optional<HuskyLock> lock;
  ASSERT_EQ(take(path, true, &lock), Result::taken);
  EXPECT_FALSE(child_could_lock(path));
}

// The lock has to be obtained before a byte is written. The file starts empty, so a write made too
// early would show as contents.
TEST(HuskyLock, AdvisoryLockHeldByAnotherProcessIsNotTakenNorWritten) {
  TempDir dir;
  const std::string path = dir.file("husky.lck");
  make_file(path, "", 0600);
  testing::FcntlLockHolder holder(path);
  ASSERT_TRUE(holder.holding());
  std::optional<HuskyLock> lock;
  EXPECT_EQ(take(path, true, &lock), Result::held);
  EXPECT_FALSE(lock);
  EXPECT_EQ(read_file(path), "");
  EXPECT_TRUE(exists(path)) << "the other program's lock file stays";

  holder.stop();
  // The same file is taken once the holder has stopped, so the earlier answer came from its lock
  // and not from the file.
  EXPECT_EQ(take(path, true, &lock), Result::taken);
}

TEST(HuskyLock, AdvisoryLockRefusesWhatIsNoOwnRegularFile) {
  TempDir dir;
  // A link, even to a file of the user's, is never written through.
  make_file(dir.file("target"), "keep", 0600);
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  // A second name of a file that is something else too.
  make_file(dir.file("other"), "keep", 0600);
  ASSERT_EQ(::link(dir.file("other").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);

  // "hard" is a regular file of the user's own and differs only by its link count of 2. The FIFO
  // must be refused without blocking in open, and the last name lies in a folder that does not
  // exist, so its file can't be created.
  for (const char* name : {"link", "hard", "fifo", "folder", "missing/husky.lck"}) {
    SCOPED_TRACE(name);
    std::optional<HuskyLock> lock;
    Status status;
    // Called directly rather than through take(), so that the status can be examined here.
    EXPECT_EQ(HuskyLock::try_take(dir.file(name), true, &lock, &status), Result::refused);
    EXPECT_FALSE(status.is_ok());
    EXPECT_FALSE(lock);
  }
  EXPECT_EQ(read_file(dir.file("target")), "keep");
  EXPECT_EQ(read_file(dir.file("other")), "keep");
  EXPECT_TRUE(exists(dir.file("link")));
}

// Mode 0666 and running as root mean that opening the file would succeed, so the refusal must come
// from comparing the owner.
TEST(HuskyLock, AdvisoryLockRefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  TempDir dir;
  const std::string path = dir.file("husky.lck");
  make_file(path, "keep", 0666);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  std::optional<HuskyLock> lock;
  Status status;
  EXPECT_EQ(HuskyLock::try_take(path, true, &lock, &status), Result::refused);
  EXPECT_EQ(read_file(path), "keep");
}

TEST(HuskyLock, ReleaseLeavesAFileThatReplacedTheLock) {
  for (bool advisory : {false, true}) {
    SCOPED_TRACE(advisory ? "advisory" : "exclusive");
    TempDir dir;
    const std::string path = dir.file("husky.lck");
    std::optional<HuskyLock> lock;
    ASSERT_EQ(take(path, advisory, &lock), Result::taken);
    // The rename leaves the locked file alive under another name, while the path now leads to a
    // different file. Release must therefore compare file identity before unlinking; going by the
    // name alone would delete the other one.
    ASSERT_EQ(::rename(path.c_str(), dir.file("moved").c_str()), 0);
    make_file(path, "someone else's", 0600);
    // Releases through the destructor, so this path needs the same check as release().
    lock.reset();
    EXPECT_EQ(read_file(path), "someone else's");
  }
}

}  // namespace
}  // namespace zavik::platform
