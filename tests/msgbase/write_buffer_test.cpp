// The write buffer with ranges of another file appended: the file gets exactly the bytes
// that appending those ranges' bytes themselves would give, written at the same points,
// with ranges that follow each other copied in one call, and the same again where the
// kernel refuses the copy part way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/write_buffer.h"
#include "platform/copy_range.h"
#include "support/temp_dir.h"

namespace zavik::msgbase {
namespace {

int copy_calls = 0;
int refuse_from_call = 0;  // 0: never

ssize_t counted_copy(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
  ++copy_calls;
  if (refuse_from_call != 0 && copy_calls >= refuse_from_call) {
    errno = EXDEV;
    return -1;
  }
  return ::copy_file_range(in, in_offset, out, out_offset, length, flags);
}

std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + seed * 31 + i / 251) & 0xFF);
  return bytes;
}

std::string file_bytes(int fd) {
  std::string bytes(size_t(::lseek(fd, 0, SEEK_END)), '\0');
  if (!bytes.empty()) {
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  return bytes;
}

// One step: bytes of their own, or `length` bytes of the source from `offset`.
struct Step {
  bool copied;
  size_t offset;
  size_t length;
};

class WriteBufferCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir.file("source"), source);
    in = ::open(dir.file("source").c_str(), O_RDONLY | O_CLOEXEC);
    copy_calls = 0;
    refuse_from_call = 0;
    previous = platform::set_copy_call(counted_copy);
  }
  void TearDown() override {
    platform::set_copy_call(previous);
    ::close(in);
  }

  // Runs `steps` into a new file, one way or the other; after each step `check` sees the
  // file and the buffer.
  void run(const std::string& name, const std::vector<Step>& steps, bool as_copies,
           const std::function<void(size_t, int, WriteBuffer&)>& check) {
    const int out = ::open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    WriteBuffer buffer;
    ASSERT_TRUE(buffer.allocate(kCapacity));
    buffer.start(out, 16);
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.copied && as_copies) {
        ASSERT_TRUE(buffer.append_copy(in, step.offset, step.length)) << i;
      } else if (step.copied) {
        ASSERT_TRUE(buffer.append(source.data() + step.offset, step.length)) << i;
      } else {
        const std::string own = pattern(step.length, unsigned(i));
        ASSERT_TRUE(buffer.append(own.data(), own.size())) << i;
      }
      check(i, out, buffer);
    }
    ASSERT_TRUE(buffer.flush());
    check(steps.size(), out, buffer);
    ::close(out);
  }

  static constexpr size_t kCapacity = 4096;
  testing::TempDir dir;
  std::string source = pattern(100000, 99);
  int in = -1;
  platform::CopyCall previous = nullptr;
};

// Headers of their own between texts of the source, texts that follow each other, a
// text larger than the buffer, and pieces that fill it exactly.
const std::vector<Step> kSteps = {
    {false, 0, 30},      {true, 100, 500},  {true, 600, 700},  {true, 1300, 50},   {false, 0, 266},
    {true, 5000, 2000},  {false, 0, 266},   {true, 9000, 9000}, {true, 18000, 10}, {false, 0, 1},
    {true, 20000, 4095}, {true, 24095, 1},  {false, 0, 4000},  {true, 30000, 96},  {true, 40000, 3000},
};

TEST_F(WriteBufferCopies, GiveTheFileTheSameBytesAtTheSamePointsAsAppendingThem) {
  std::vector<std::string> seen;
  run("plain", kSteps, false, [&](size_t, int out, WriteBuffer& buffer) {
    seen.push_back(file_bytes(out) + "|" + std::to_string(buffer.end()));
  });
  run("copied", kSteps, true, [&](size_t i, int out, WriteBuffer& buffer) {
    EXPECT_EQ(file_bytes(out) + "|" + std::to_string(buffer.end()), seen[i]) << "after step " << i;
  });
  // 100..1350 in one call; the others are apart in the source or in the file.
  EXPECT_EQ(copy_calls, 7);
}

TEST_F(WriteBufferCopies, AKernelThatRefusesPartWayLeavesTheSameBytes) {
  for (const int refuse_from : {1, 2, 4}) {
    SCOPED_TRACE(::testing::Message() << "refused from call " << refuse_from);
    copy_calls = 0;
    refuse_from_call = 0;
    std::string plain;
    run("plain" + std::to_string(refuse_from), kSteps, false,
        [&](size_t, int out, WriteBuffer&) { plain = file_bytes(out); });
    copy_calls = 0;
    refuse_from_call = refuse_from;
    std::string copied;
    run("copied" + std::to_string(refuse_from), kSteps, true,
        [&](size_t, int out, WriteBuffer&) { copied = file_bytes(out); });
    EXPECT_TRUE(copied == plain) << "the bytes differ";
  }
}

TEST_F(WriteBufferCopies, PatchesAndRewindsOverWaitingCopies) {
  const int out = ::open(dir.file("out").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  WriteBuffer buffer;
  ASSERT_TRUE(buffer.allocate(kCapacity));
  buffer.start(out, 0);
  ASSERT_TRUE(buffer.append("head", 4));
  ASSERT_TRUE(buffer.append_copy(in, 10, 100));
  ASSERT_TRUE(buffer.append("tail", 4));
  ASSERT_TRUE(buffer.patch(0, "HE", 2));        // in the bytes waiting
  ASSERT_TRUE(buffer.patch(50, "xy", 2));       // over the copy waiting
  ASSERT_TRUE(buffer.patch(104, "T", 1));
  ASSERT_TRUE(buffer.append_copy(in, 500, 40));
  ASSERT_TRUE(buffer.rewind(120));              // into the last copy
  ASSERT_TRUE(buffer.append("end", 3));
  ASSERT_TRUE(buffer.flush());
  std::string expected = "HEad" + source.substr(10, 100) + "Tail" + source.substr(500, 12) + "end";
  expected.replace(50, 2, "xy");
  EXPECT_EQ(file_bytes(out), expected);
  EXPECT_EQ(buffer.end(), expected.size());
  ::close(out);
}

}  // namespace
}  // namespace zavik::msgbase
