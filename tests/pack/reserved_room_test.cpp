// A pass that reserves the room of a big packed copy before its copies (on a file system
// where that pays) writes the same packed copy, byte for byte, as one that does not, and
// leaves no reserved block past its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reserve_room.h"
#include "real_base_rig.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/squish_fixture.h"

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
  FixtureBase base;
  for (uint32_t id = 1; id <= kMessages; ++id) {
    FixtureMessage m;
    m.id = id;
    m.arrived = id % 5 == 0 ? DosStamp{dos_date(1994, 6, 4), dos_time(23, 59, 0)}
                            : DosStamp{dos_date(1994, 6, 6), dos_time(12, 30, 0)};
    m.control = "\x01MSGID: 2:100/1 " + std::to_string(id) + std::string(1, '\0');
    m.text = pattern_bytes(kTextSize + id, id);
    m.reply_to = id > 1 ? id - 1 : 0;
    base.messages.push_back(m);
  }
  write_squish(dir.file("echo"), base);
  expect_same(entry_for("echo", msgbase::AREA_SQUISH), {".sqd", ".sqi"});
}

TEST_F(PackReserved, JamCopyIsTheSame) {
  JamFixtureBase base;
  for (uint32_t i = 0; i < kMessages; ++i) {
    JamFixtureMessage m;
    m.processed = jam_seconds(1994, 6, i % 5 == 0 ? 4 : 6, 12, 30, 0);
    m.subfields.push_back({4, "2:100/1 " + std::to_string(i) + " " + pattern_bytes(900, i)});
    m.text = pattern_bytes(kTextSize + i, i);
    m.reply_to = i > 1 ? i - 1 : 0;
    base.messages.push_back(m);
  }
  write_jam(dir.file("chat"), base);
  expect_same(entry_for("chat", msgbase::AREA_JAM), {".jhr", ".jdt", ".jdx"});
}

}  // namespace
}  // namespace zavik::testing
