// copy_range: bytes copied from file to file by the kernel, and through the buffer where
// the kernel refuses (the copy call put in copy_file_range's place refuses as a kernel or
// a file system without it does), with the same bytes either way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os_helpers.h"
#include "platform/copy_range.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

// What the replacement call saw and how it answers.
int refusal = 0;              // errno of a refusal; 0: copies as the kernel does
uint64_t refuse_after = 0;    // bytes it copies before it refuses
uint64_t kernel_bytes = 0;    // bytes it copied
int calls = 0;

ssize_t test_copy(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
  ++calls;
  if (refusal != 0 && kernel_bytes >= refuse_after) {
    errno = refusal;
    return -1;
  }
  if (refusal != 0) length = std::min<size_t>(length, refuse_after - kernel_bytes);
  const ssize_t done = ::copy_file_range(in, in_offset, out, out_offset, length, flags);
  if (done > 0) kernel_bytes += uint64_t(done);
  return done;
}

struct Files {
  TempDir dir;
  int in = -1;
  int out = -1;
  std::string source = pattern_bytes(300000, 3);
  Files() {
    make_file(dir.file("in"), source);
    make_file(dir.file("out"), "0123456789");
    in = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    out = ::open(dir.file("out").c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Files() {
    ::close(in);
    ::close(out);
  }
};

class CopyRange : public ::testing::Test {
 protected:
  void SetUp() override {
    refusal = 0;
    refuse_after = 0;
    kernel_bytes = 0;
    calls = 0;
    previous_ = platform::set_copy_call(test_copy);
  }
  void TearDown() override { platform::set_copy_call(previous_); }
  platform::CopyCall previous_ = nullptr;
};

TEST_F(CopyRange, TheKernelCopiesTheRangeToItsPlace) {
  Files files;
  bool in_kernel = true;
  char buffer[64];
  uint64_t copied = 0;
  ASSERT_TRUE(platform::copy_range(files.in, 1000, files.out, 4, 250000, &in_kernel, buffer, sizeof buffer, &copied));
  EXPECT_EQ(copied, 250000u);
  EXPECT_TRUE(in_kernel);
  EXPECT_EQ(kernel_bytes, 250000u);
  EXPECT_EQ(read_file(files.dir.file("out")), "0123" + files.source.substr(1000, 250000));
}

TEST_F(CopyRange, EveryRefusalOfTheKernelFallsBackToTheBufferWithTheSameBytes) {
  for (const int error : {EXDEV, ENOSYS, EINVAL, EOPNOTSUPP}) {
    for (const uint64_t after : {uint64_t(0), uint64_t(70001)}) {  // at once, and part way
      SCOPED_TRACE(::testing::Message() << "errno " << error << " after " << after << " bytes");
      Files files;
      refusal = error;
      refuse_after = after;
      kernel_bytes = 0;
      bool in_kernel = true;
      char buffer[4096];  // smaller than the range: many reads and writes
      uint64_t copied = 0;
      ASSERT_TRUE(
          platform::copy_range(files.in, 7, files.out, 10, 200000, &in_kernel, buffer, sizeof buffer, &copied));
      EXPECT_EQ(copied, 200000u);
      EXPECT_FALSE(in_kernel) << "a later copy goes through the buffer at once";
      EXPECT_EQ(kernel_bytes, after);
      EXPECT_EQ(read_file(files.dir.file("out")), "0123456789" + files.source.substr(7, 200000));

      // The flag says the kernel refused: the next copy does not ask it again.
      const int asked = calls;
      ASSERT_TRUE(platform::copy_range(files.in, 0, files.out, 0, 5, &in_kernel, buffer, sizeof buffer, &copied));
      EXPECT_EQ(calls, asked);
      EXPECT_EQ(read_file(files.dir.file("out")).substr(0, 5), files.source.substr(0, 5));
    }
  }
}

TEST_F(CopyRange, AnErrorOfTheFilesIsAFailureAndASourceThatEndsEarlyGivesWhatItHad) {
  {
    Files files;
    refusal = EIO;
    bool in_kernel = true;
    char buffer[64];
    uint64_t copied = 0;
    errno = 0;
    EXPECT_FALSE(platform::copy_range(files.in, 0, files.out, 0, 100, &in_kernel, buffer, sizeof buffer, &copied));
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(in_kernel) << "an error of the files is no refusal of the kernel";
  }
  refusal = 0;
  for (const bool in_kernel_at_start : {true, false}) {
    Files files;
    bool in_kernel = in_kernel_at_start;
    char buffer[1000];
    uint64_t copied = 0;
    ASSERT_TRUE(platform::copy_range(files.in, files.source.size() - 300, files.out, 0, 5000, &in_kernel, buffer,
                                     sizeof buffer, &copied));
    EXPECT_EQ(copied, 300u);
    EXPECT_EQ(read_file(files.dir.file("out")), files.source.substr(files.source.size() - 300));
  }
}

}  // namespace
}  // namespace zavik::testing
