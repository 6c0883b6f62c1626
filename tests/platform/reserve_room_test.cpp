// reserve_room: blocks reserved past a file's end without changing its size or bytes, only
// where that pays and for a length worth it, and given back when the file is cut to its size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>

#include "platform/reserve_room.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

uint64_t allocated(int fd) {
  struct stat info {};
  EXPECT_EQ(::fstat(fd, &info), 0);
  return uint64_t(info.st_blocks) * 512;
}

class ReserveRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("f"), "twelve bytes");
    fd = ::open(dir.file("f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    ::close(fd);
    platform::reserve_on_every_file_system(false);
  }
  TempDir dir;
  int fd = -1;
};

TEST_F(ReserveRoom, ReservesPastTheEndAndTheCutToTheSizeGivesItBack) {
  platform::reserve_on_every_file_system(true);
  const uint64_t length = platform::kLeastReserved * 2;
  if (!platform::reserve_room(fd, 12, length)) GTEST_SKIP() << "the test's file system has no fallocate";
  EXPECT_GE(allocated(fd), length);
  EXPECT_EQ(read_file(dir.file("f")), "twelve bytes") << "size and bytes as they were";
  ASSERT_EQ(::ftruncate(fd, 12), 0);
  EXPECT_LT(allocated(fd), platform::kLeastReserved) << "the blocks past the end went back";
}

TEST_F(ReserveRoom, NothingReservedForLittleOrWhereItDoesNotPay) {
  platform::reserve_on_every_file_system(true);
  EXPECT_FALSE(platform::reserve_room(fd, 12, platform::kLeastReserved - 1));
  EXPECT_LT(allocated(fd), platform::kLeastReserved);

  platform::reserve_on_every_file_system(false);
  struct statfs info {};
  ASSERT_EQ(::fstatfs(fd, &info), 0);
  if (info.f_type == 0xEF53) GTEST_SKIP() << "the test's folder lies on ext4, where reserving pays";
  // tmpfs (the tests' /tmp in CI), where reserving would only fill pages with zeros first.
  EXPECT_FALSE(platform::reserve_room(fd, 12, platform::kLeastReserved * 2));
  EXPECT_LT(allocated(fd), platform::kLeastReserved);
}

}  // namespace
}  // namespace zavik::testing
