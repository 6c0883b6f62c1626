// Survivors whose texts the packed copy takes from the source's file in the kernel: the
// packed base is the same, byte for byte, as one whose texts went through the buffers,
// whether the kernel copies or refuses (as on another file system or an old kernel), and
// the texts of messages that follow each other go over in few calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/copy_range.h"
#include "real_base_rig.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/squish_fixture.h"

namespace zavik::testing {
namespace {

using pack::PackOutcome;

int copy_calls = 0;
bool refusing = false;

ssize_t watched_copy(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
  ++copy_calls;
  if (refusing) {
    errno = ENOSYS;
    return -1;
  }
  return ::copy_file_range(in, in_offset, out, out_offset, length, flags);
}

class KernelCopy : public RealBase {
 protected:
  void SetUp() override {
    RealBase::SetUp();
    previous_ = platform::set_copy_call(watched_copy);
    platform::count_every_copy_cheap(true);  // the test's folder may lie on any file system
    copy_calls = 0;
    refusing = false;
  }
  void TearDown() override {
    platform::set_copy_call(previous_);
    platform::count_every_copy_cheap(false);
  }

  // The packed copy's files after a pass with the kernel copying or refusing.
  std::vector<std::string> packed(const arealist::AreaEntry& entry, const std::vector<std::string>& extensions,
                                  bool refuse) {
    refusing = refuse;
    copy_calls = 0;
    return take_packed_copy(entry, extensions);
  }

  platform::CopyCall previous_ = nullptr;
};

const uint32_t kJamNew = jam_seconds(1994, 6, 6, 12, 30, 0);
const uint32_t kJamOld = jam_seconds(1994, 6, 4, 23, 59, 0);

TEST_F(KernelCopy, JamTextsGoOverInTheKernelAndAsTheyWouldThroughTheBuffers) {
  JamFixtureBase base;
  for (uint32_t i = 0; i < 40; ++i) {
    JamFixtureMessage m;
    m.processed = i % 9 == 0 ? kJamOld : kJamNew;  // runs of survivors between dropped ones
    m.text = pattern_bytes(i == 20 ? 300000 : 1500 + 37 * i, i);  // one larger than every buffer
    m.reply_to = i > 1 ? i - 1 : 0;
    base.messages.push_back(m);
  }
  write_jam(dir.file("chat"), base);
  const arealist::AreaEntry entry = entry_for("chat", msgbase::AREA_JAM);
  const std::vector<std::string> extensions = {".jhr", ".jdt", ".jdx"};

  const std::vector<std::string> kernel = packed(entry, extensions, false);
  const int kernel_calls = copy_calls;
  const std::vector<std::string> refused = packed(entry, extensions, true);

  EXPECT_GT(kernel_calls, 0);
  EXPECT_LT(kernel_calls, 15) << "each run of survivors in few copies, not one a message";
  EXPECT_EQ(copy_calls, 1) << "once refused, the kernel is not asked again";
  for (size_t i = 0; i < extensions.size(); ++i) {
    EXPECT_TRUE(kernel[i] == refused[i]) << extensions[i] << " differs";
  }
  // The texts of the survivors, in order, are the packed P.jdt.
  std::string texts;
  for (uint32_t i = 0; i < 40; ++i) {
    if (i % 9 != 0) texts += base.messages[i].text;
  }
  EXPECT_TRUE(kernel[1] == texts) << "the packed texts are not the survivors' texts";
}

TEST_F(KernelCopy, LargeSquishTextsGoOverInTheKernelAndAsTheyWouldThroughTheBuffers) {
  const DosStamp fresh{dos_date(1994, 6, 6), dos_time(12, 30, 0)};
  const DosStamp old{dos_date(1994, 6, 4), dos_time(23, 59, 0)};
  FixtureBase squish;
  for (uint32_t id = 1; id <= 12; ++id) {
    FixtureMessage m;
    m.id = id;
    m.arrived = id == 4 ? old : fresh;
    m.control = "\x01MSGID: 2:100/1 " + std::to_string(id) + std::string(1, '\0');
    // Small ones through the buffers, large ones (one larger than every buffer) in the kernel.
    m.text = pattern_bytes(id % 3 == 0 ? 20000 + 1000 * id : (id == 7 ? 400000 : 900), id);
    squish.messages.push_back(m);
  }
  write_squish(dir.file("echo"), squish);
  const arealist::AreaEntry entry = entry_for("echo", msgbase::AREA_SQUISH);
  const std::vector<std::string> extensions = {".sqd", ".sqi"};

  const std::vector<std::string> kernel = packed(entry, extensions, false);
  const int kernel_calls = copy_calls;
  const std::vector<std::string> refused = packed(entry, extensions, true);

  EXPECT_EQ(kernel_calls, 5) << "the texts of messages 3, 6, 7, 9 and 12";
  for (size_t i = 0; i < extensions.size(); ++i) {
    EXPECT_TRUE(kernel[i] == refused[i]) << extensions[i] << " differs";
  }
}

TEST_F(KernelCopy, WhereTheKernelMovesEveryByteTheTextsGoThroughTheBuffers) {
  platform::count_every_copy_cheap(false);
  write_file(dir.file("probe"), "x");
  const int probe = ::open(dir.file("probe").c_str(), O_RDONLY | O_CLOEXEC);
  const bool cheap = platform::kernel_copies_cheaply(probe);
  ::close(probe);
  if (cheap) GTEST_SKIP() << "the test's folder lies on a file system that shares the blocks of a copy";
  JamFixtureBase base;
  for (uint32_t i = 0; i < 5; ++i) {
    JamFixtureMessage m;
    m.processed = kJamNew;
    m.text = pattern_bytes(20000, i);
    base.messages.push_back(m);
  }
  base.messages[0].processed = kJamOld;
  write_jam(dir.file("chat"), base);
  EXPECT_EQ(run(entry_for("chat", msgbase::AREA_JAM)).kind, PackOutcome::packed) << console.text();
  EXPECT_EQ(copy_calls, 0);
  std::string texts;
  for (uint32_t i = 1; i < 5; ++i) texts += base.messages[i].text;
  EXPECT_TRUE(read_file(dir.file("tempbase.jdt")) == texts);
}

}  // namespace
}  // namespace zavik::testing
