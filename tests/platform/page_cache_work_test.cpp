// The page cache work beside the caller (early write-back, pages let go): the file's bytes
// are as written, and the record locks the process holds on it stay (closing any
// descriptor of a file would drop them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/page_cache_work.h"
#include "os_helpers.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

// Whether another process finds the whole file locked (it cannot take a read lock).
bool locked_for_others(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock region {};
    region.l_type = F_RDLCK;
    region.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &region) != 0) ::_exit(2);
    ::_exit(region.l_type == F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(PageCacheWork, KeepsTheBytesAndTheRecordLocksOfTheFile) {
  TempDir dir;
  const std::string path = dir.file("big");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::set_record_lock(fd, F_WRLCK, 0, 0));
  const std::string piece(1 << 20, 'z');
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), off_t(i) << 20), ssize_t(piece.size()));
    if (i % 8 == 7) platform::write_back_soon(fd, uint64_t(i - 7) << 20, 8 << 20);
    if (i % 8 == 3 && i > 8) platform::drop_pages_soon(fd, uint64_t(i - 11) << 20, 8 << 20);
  }
  platform::settle_page_work(fd);
  EXPECT_TRUE(locked_for_others(path)) << "the write-back dropped the process's lock";
  ::close(fd);
  EXPECT_EQ(read_file(path), std::string(24 << 20, 'z'));
  EXPECT_FALSE(locked_for_others(path));
}

// The helpers take no stop signals: they reach the run's own thread.
TEST(PageCacheWork, HelpersTakeNoStopSignals) {
  TempDir dir;
  const int fd = ::open(dir.file("big").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string piece(1 << 20, 'z');
  ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), 0), ssize_t(piece.size()));
  platform::write_back_soon(fd, 0, piece.size());
  platform::drop_pages_soon(fd, 0, piece.size());
  platform::settle_page_work(fd);
  ::close(fd);
  const auto helpers = other_threads_blocking_stop_signals();
  EXPECT_FALSE(helpers.empty());
  for (const auto& [task, blocking] : helpers) EXPECT_TRUE(blocking) << task;
}

}  // namespace
}  // namespace zavik::testing
