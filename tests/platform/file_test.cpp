// File: opening modes, positioned reads and writes, sizes, and the record lock against
// another process.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using platform::File;

// `file` must stay closed after a failure, so that a caller who ignores the status does not hold a
// descriptor to the old file.
TEST(File, CreateNewRefusesAnExistingFileAndLeavesIt) {
  TempDir dir;
  make_file(dir.file("f"), "old", 0644);
  File file;
  platform::Status created = File::create_new(dir.file("f"), 0600, &file);
  EXPECT_FALSE(created);
  EXPECT_EQ(created.error_number(), EEXIST);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(read_file(dir.file("f")), "old");
}

// The new text is shorter than the old on purpose: without truncation the file would read "new
// contents". The 0600 argument counts only when the file is created, which is why 0644 remains.
TEST(File, CreateOrTruncateEmptiesAnExistingFile) {
  TempDir dir;
  make_file(dir.file("f"), "old contents", 0644);
  File file;
  ASSERT_TRUE(File::create_or_truncate(dir.file("f"), 0600, &file));
  ASSERT_TRUE(file.write_all("new", 3));
  // Closed explicitly to check the status; the destructor has no way to return one.
  ASSERT_TRUE(file.close());
  EXPECT_EQ(read_file(dir.file("f")), "new");
  EXPECT_EQ(mode_bits(dir.file("f")), 0644u) << "an existing file keeps its mode";
}

TEST(File, OpenReadOfAMissingFileFails) {
  TempDir dir;
  File file;
  platform::Status opened = File::open_read(dir.file("none"), &file);
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.error_number(), ENOENT);
  EXPECT_FALSE(file.is_open());
}

// One descriptor both writes and reads, so create_new has to open the file for both.
TEST(File, PositionedWritesAndReads) {
  TempDir dir;
  File file;
  ASSERT_TRUE(File::create_new(dir.file("f"), 0600, &file));
  const std::string block = pattern_bytes(200000);
  ASSERT_TRUE(file.write_at(0, block.data(), block.size()));
  // Written 100000 bytes past the end of the block, so the size becomes 300000 + 4 although only
  // 200004 bytes were written.
  ASSERT_TRUE(file.write_at(300000, "tail", 4));  // leaves a hole of zeros
  uint64_t size = 0;
  ASSERT_TRUE(file.size(&size));
  EXPECT_EQ(size, 300004u);

  std::string back(200000, '\0');
  size_t got = 0;
  ASSERT_TRUE(file.read_at(0, back.data(), back.size(), &got));
  EXPECT_EQ(got, back.size());
  EXPECT_TRUE(back == block);

  // Filled with ones first, so that the zeros found afterwards must have come from the read.
  char hole[4] = {1, 1, 1, 1};
  ASSERT_TRUE(file.read_at(250000, hole, 4, &got));
  EXPECT_EQ(std::string(hole, 4), std::string(4, '\0'));

  char end[10];
  // Offset 300002 leaves two of the ten requested bytes, the "il" of "tail". That is a success
  // with a smaller count, so callers must look at `got`.
  ASSERT_TRUE(file.read_at(300002, end, sizeof end, &got));  // a short read at the end
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(end, 2), "il");
  // A read wholly past the end succeeds as well and reports 0 bytes.
  ASSERT_TRUE(file.read_at(400000, end, sizeof end, &got));
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(file.truncate(4));
  ASSERT_TRUE(file.size(&size));
  EXPECT_EQ(size, 4u);
  ASSERT_TRUE(file.sync());
}

TEST(File, SequentialWritesAndReads) {
  TempDir dir;
  {
    // Left without a close call: the end of the block runs the destructor, and the file is read
    // back after that.
    File file;
    ASSERT_TRUE(File::create_or_truncate(dir.file("f"), 0600, &file));
    ASSERT_TRUE(file.write_all("abc", 3));
    ASSERT_TRUE(file.write_all("def", 3));
  }
  EXPECT_EQ(read_file(dir.file("f")), "abcdef");
  File file;
  ASSERT_TRUE(File::open_read(dir.file("f"), &file));
  char buffer[4];
  size_t got = 0;
  // read_some continues from the descriptor's position: of "abcdef" the first call returns four
  // bytes and the second the remaining two. The string is built with `got`, as the buffer still
  // holds old bytes after a short read.
  ASSERT_TRUE(file.read_some(buffer, 4, &got));
  EXPECT_EQ(std::string(buffer, got), "abcd");
  ASSERT_TRUE(file.read_some(buffer, 4, &got));
  EXPECT_EQ(std::string(buffer, got), "ef");
}

// Opening succeeds and the failure appears only at the write, so a caller has to check that status
// too.
TEST(File, WriteToAReadOnlyDescriptorFails) {
  TempDir dir;
  make_file(dir.file("f"), "keep", 0644);
  File file;
  ASSERT_TRUE(File::open_read(dir.file("f"), &file));
  EXPECT_FALSE(file.write_at(0, "x", 1));
  EXPECT_EQ(read_file(dir.file("f")), "keep");
}

TEST(File, DescriptorIsCloseOnExecAndMovesWithTheObject) {
  TempDir dir;
  File file;
  ASSERT_TRUE(File::create_new(dir.file("f"), 0600, &file));
  // The number is remembered separately because after the moves no File object is left to ask.
  const int fd = file.fd();
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // The moved-from object must give up the descriptor; if both kept it, it would be closed twice,
  // and the second close could hit an unrelated file that had received the same number.
  File moved = std::move(file);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(moved.fd(), fd);
  { File gone = std::move(moved); }
  // F_GETFD fails on a closed number. Nothing is opened between the block above and this call,
  // which could otherwise reuse the number and hide the close.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the destructor did not close the descriptor";
}

// A forked child takes the lock on its own descriptor and holds it until told to end.
TEST(File, RecordLockExcludesAnotherProcessUntilItUnlocks) {
  TempDir dir;
  make_file(dir.file("base.sqd"), "data", 0644);
  // `ready` carries the child's answer to the test, `done` the signal to end back to the child.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // POSIX record locks belong to a process, so a second File in this process would be granted the
  // lock. The conflict needs another process.
  pid_t pid = ::fork();
  if (pid == 0) {
    File mine;
    // Opened after the fork, because a child does not inherit its parent's record locks and must
    // take its own.
    char byte = File::open_read_write(dir.file("base.sqd"), &mine) && mine.lock(true) ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    // Blocks until the test writes its byte, which keeps the lock held in the meantime.
    if (::read(done[0], &byte, 1) < 0) ::_exit(2);
    ::_exit(mine.unlock() ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  char byte = 0;
  // Waits for the child's byte; without it the test could try for the lock before the child has
  // it.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  File ours;
  ASSERT_TRUE(File::open_read_write(dir.file("base.sqd"), &ours));
  platform::Status locked = ours.lock(true);
  EXPECT_FALSE(locked);
  // POSIX allows either error for a conflicting lock, so both are accepted.
  EXPECT_TRUE(locked.error_number() == EAGAIN || locked.error_number() == EACCES) << locked.message();
  File reader;
  ASSERT_TRUE(File::open_read(dir.file("base.sqd"), &reader));
  EXPECT_FALSE(reader.lock(false)) << "a read lock must not pass a write lock";

  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int raw = 0;
  // Once the child has ended, its lock is certainly gone, so the attempt below can't race with the
  // unlock.
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_TRUE(ours.lock(true));
  EXPECT_TRUE(ours.unlock());
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace zavik::testing
