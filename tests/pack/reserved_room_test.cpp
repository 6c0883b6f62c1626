// A pass that reserves the room of a big packed copy before its copies (on a file system
// where that pays) writes the same packed copy, byte for byte, as one that does not, and
// leaves no reserved block past its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "every_fifth_old.h"
#include "platform/reserve_room.h"
#include "real_base_rig.h"

namespace zavik::testing {
namespace {

constexpr uint64_t kExtentAllowance = 128;  // 64 KiB in st_blocks' 512-byte units

class PackReserved : public RealBase {
 protected:
  void TearDown() override { platform::reserve_on_every_file_system(false); }

  void expect_same(const arealist::AreaEntry& entry, const std::vector<std::string>& extensions) {
    std::vector<uint64_t> reserved_blocks, plain_blocks;
    platform::reserve_on_every_file_system(true);
    const std::vector<std::string> reserved = take_packed_copy(entry, extensions, &reserved_blocks);
    platform::reserve_on_every_file_system(false);
    const std::vector<std::string> plain = take_packed_copy(entry, extensions, &plain_blocks);
    for (size_t i = 0; i < extensions.size(); ++i) {
      EXPECT_TRUE(reserved[i] == plain[i]) << extensions[i] << " differs";
      // Allocations differ by the file system's own blocks for the extents (in 512-byte
      // units here): reserved room left past the end is more.
      EXPECT_LE(reserved_blocks[i], plain_blocks[i] + kExtentAllowance)
          << extensions[i] << " keeps blocks past its end";
    }
  }
};

// Survivors of 6 MiB and more, so that their room is worth reserving; every fifth is old.
constexpr int kMessages = 60;
constexpr size_t kTextSize = 110000;

TEST_F(PackReserved, SquishCopyIsTheSame) {
  write_squish(dir.file("echo"), squish_every_fifth_old(kMessages, kTextSize));
  expect_same(entry_for("echo", msgbase::AREA_SQUISH), {".sqd", ".sqi"});
}

TEST_F(PackReserved, JamCopyIsTheSame) {
  write_jam(dir.file("chat"), jam_every_fifth_old(kMessages, kTextSize, 900));
  expect_same(entry_for("chat", msgbase::AREA_JAM), {".jhr", ".jdt", ".jdx"});
}

}  // namespace
}  // namespace zavik::testing
