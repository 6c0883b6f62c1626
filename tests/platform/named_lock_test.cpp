// NamedLock: an exclusive flock on a lock file, shared with flock(1) in other processes,
// per open file description, never through a link, and not inherited across exec.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/named_lock.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using platform::NamedLock;

TEST(NamedLock, TakingCreatesTheFileAndHoldsItAgainstOtherProcesses) {
  TempDir dir;
  const std::string path = dir.file("SEM32.SQUISH");
  // The status starts as an error, so the check for success below passes only if try_take stores
  // its own result in it.
  platform::Status status = platform::Status::error(-1, "not set");

  std::optional<NamedLock> lock = NamedLock::try_take(path, &status);

  ASSERT_TRUE(lock.has_value()) << status.message();
  EXPECT_TRUE(status);
  EXPECT_TRUE(S_ISREG(lstat_or_zero(path).st_mode));
  EXPECT_FALSE(lock_is_free(path));
}

TEST(NamedLock, TakingAnExistingFileKeepsItsBytes) {
  TempDir dir;
  const std::string path = dir.file("lock");
  // An open that truncated the file would still take the lock, so the test needs bytes that can be
  // seen to survive.
  make_file(path, "left by the tosser", 0644);
  std::optional<NamedLock> lock = NamedLock::try_take(path);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(read_file(path), "left by the tosser");
}

TEST(NamedLock, FailsAtOnceWhileAnotherProcessHoldsItAndSucceedsAfterItEnds) {
  TempDir dir;
  const std::string path = dir.file("SEM32.SQUISH");
  Child holder({"flock", "-x", path, "cat"}, true);  // holds until its input is closed
  ASSERT_TRUE(holder.started());
  // started() says only that the process was spawned. flock opens and locks the file some time
  // later, so without this wait try_take could win the race and the test would fail.
  ASSERT_TRUE(wait_until_locked(path));

  platform::Status status;
  std::optional<NamedLock> lock = NamedLock::try_take(path, &status);

  EXPECT_FALSE(lock.has_value());
  EXPECT_EQ(status.error_number(), EWOULDBLOCK);
  EXPECT_TRUE(holder.running()) << "try_take waited for the holder instead of failing at once";

  // End of input ends cat, then flock, which waits for it. Reaping the holder with wait() before
  // the next try_take ensures that the lock is gone by then.
  holder.close_stdin();
  EXPECT_EQ(holder.wait(), 0);
  lock = NamedLock::try_take(path, &status);
  EXPECT_TRUE(lock.has_value()) << status.message();
  EXPECT_TRUE(status);
}

TEST(NamedLock, SecondTakeInTheSameProcessFailsWhileHeld) {
  TempDir dir;
  const std::string path = dir.file("lock");
  std::optional<NamedLock> first = NamedLock::try_take(path);
  ASSERT_TRUE(first.has_value());
  platform::Status status;
  // An flock belongs to the open file description, so a second open conflicts with the first even
  // inside one process. A record lock set with fcntl belongs to the process and would let this
  // second take through.
  EXPECT_FALSE(NamedLock::try_take(path, &status).has_value());
  EXPECT_EQ(status.error_number(), EWOULDBLOCK);
  first->release();
  EXPECT_TRUE(NamedLock::try_take(path).has_value());
}

TEST(NamedLock, ReleaseAndTheDestructorLetItGo) {
  TempDir dir;
  const std::string path = dir.file("lock");
  {
    std::optional<NamedLock> lock = NamedLock::try_take(path);
    ASSERT_TRUE(lock.has_value());
    // Shows that the lock was really held; without this, the check after release() would also pass
    // for a lock that was never taken.
    ASSERT_FALSE(lock_is_free(path));
    lock->release();
    EXPECT_TRUE(lock_is_free(path));
    lock->release();  // a second release does nothing
  }
  {
    std::optional<NamedLock> lock = NamedLock::try_take(path);
    ASSERT_TRUE(lock.has_value());
    ASSERT_FALSE(lock_is_free(path));
  }
  EXPECT_TRUE(lock_is_free(path));
}

TEST(NamedLock, MovingKeepsItHeldUntilTheNewOwnerEnds) {
  TempDir dir;
  const std::string path = dir.file("lock");
  std::optional<NamedLock> taken = NamedLock::try_take(path);
  ASSERT_TRUE(taken.has_value());
  {
    // Moving out of *taken leaves the optional engaged with a moved-from lock inside. The reset()
    // that follows therefore runs that lock's destructor while the new owner is alive.
    NamedLock moved = std::move(*taken);
    taken.reset();  // the moved-from lock ends here and must not release it
    EXPECT_FALSE(lock_is_free(path));
    // The target of the move assignment holds a lock of its own, so the assignment has two duties:
    // let go of "other" and take over "lock" without a gap.
    std::optional<NamedLock> other_file = NamedLock::try_take(dir.file("other"));
    ASSERT_TRUE(other_file.has_value());
    *other_file = std::move(moved);  // drops the other file's lock, keeps this one
    EXPECT_TRUE(lock_is_free(dir.file("other")));
    EXPECT_FALSE(lock_is_free(path));
  }
  EXPECT_TRUE(lock_is_free(path));
}

TEST(NamedLock, DoesNotFollowALinkAtTheLockPath) {
  TempDir dir;
  const std::string target = dir.file("target");
  const std::string path = dir.file("SEM32.SQUISH");
  make_file(target, "precious", 0644);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

  platform::Status status;
  EXPECT_FALSE(NamedLock::try_take(path, &status).has_value());
  // ELOOP is the error open gives for a symbolic link in the last path component under O_NOFOLLOW.
  // It tells this refusal apart from a lock that is merely held.
  EXPECT_EQ(status.error_number(), ELOOP);
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_TRUE(S_ISLNK(lstat_or_zero(path).st_mode));
}

TEST(NamedLock, DoesNotCreateTheTargetOfADanglingLink) {
  TempDir dir;
  const std::string path = dir.file("SEM32.SQUISH");
  ASSERT_EQ(::symlink(dir.file("created-through-link").c_str(), path.c_str()), 0);
  EXPECT_FALSE(NamedLock::try_take(path).has_value());
  // Opening a dangling link with O_CREAT normally creates the file it points to, so a refusal
  // alone would not be enough: the target name must still be absent.
  EXPECT_FALSE(exists(dir.file("created-through-link")));
}

TEST(NamedLock, MissingFolderFails) {
  TempDir dir;
  platform::Status status;
  EXPECT_FALSE(NamedLock::try_take(dir.file("no/lock"), &status).has_value());
  EXPECT_EQ(status.error_number(), ENOENT);
}

TEST(NamedLock, ChildStartedDuringTheHoldDoesNotKeepIt) {
  TempDir dir;
  const std::string path = dir.file("lock");
  std::optional<NamedLock> lock = NamedLock::try_take(path);
  ASSERT_TRUE(lock.has_value());
  Child child({"cat"}, true);  // started while the lock is held, still running below
  ASSERT_TRUE(child.started());

  lock->release();

  // The child must still be alive here. Had it ended, a descriptor it inherited would be closed
  // already and the next check would prove nothing.
  EXPECT_TRUE(child.running());
  EXPECT_TRUE(lock_is_free(path)) << "the lock file descriptor went through exec into the child";
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

// Runs try_take in a forked child that is not root (root opens any file for writing), so
// that a lock file it may not write is opened read-only. Exit codes: 0 taken, 1 refused;
// SIGALRM after five seconds means the open waited.
int take_as_other_user(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    // The groups have to go before the user id, because after setuid the process no longer has the
    // right to change them. A failed step exits with 3, which neither test expects. When the tests
    // do not run as root, nothing is dropped.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(NamedLock::try_take(path).has_value() ? 0 : 1);
  }
  int raw = 0;
  // -1 stands for a failed fork or waitpid and cannot be confused with an exit code. In the next
  // line a child killed by the alarm gives 128 + 14 = 142.
  if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(NamedLock, AnotherUsersLockFileIsTakenReadOnly) {
  TempDir dir;
  // The other user needs search permission on the folder to reach the lock file at all; otherwise
  // the refusal would come from the folder and not from the file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("SEM32.SQUISH");
  make_file(path, "", 0444);
  EXPECT_EQ(take_as_other_user(path), 0);
}

TEST(NamedLock, AFifoAtTheLockPathIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("SEM32.SQUISH");
  // A read-only open of a FIFO without O_NONBLOCK waits for a writer. Mode 0444 leaves a user who
  // is not root only that kind of open, and the alarm in the child turns a hang into an exit code.
  ASSERT_EQ(::mkfifo(path.c_str(), 0444), 0);  // no writer will ever come
  EXPECT_EQ(take_as_other_user(path), 1) << "128 + SIGALRM (14) means the open hung";
  platform::Status status;
  EXPECT_FALSE(NamedLock::try_take(path, &status).has_value());
}

TEST(NamedLock, AFolderAtTheLockPathIsRefused) {
  TempDir dir;
  const std::string path = dir.file("SEM32.SQUISH");
  // A folder cannot be opened for writing, but it can be opened read-only and even locked with
  // flock, so taking lock files read-only must not let a folder through.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_FALSE(NamedLock::try_take(path).has_value());
}

}  // namespace
}  // namespace zavik::testing
