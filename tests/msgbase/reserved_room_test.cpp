// A new base told what copies are to come reserves their room, and gives back at close
// what was reserved and not written: its files are those of a base written without the
// hint, byte for byte, and hold no blocks past their ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "area_copy.h"
#include "msgbase/msgbase.h"
#include "platform/reserve_room.h"
#include "support/jam_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

uint64_t allocated(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return uint64_t(info.st_blocks) * 512;
}

struct Kind {
  const char* name;
  uint16_t type;
  std::vector<std::string> extensions;  // the files the hint reserves room in come first
  friend void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }
};

class ReservedRoom : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ASSERT_EQ(library.library_open(LibrarySettings{}), 0);
    platform::reserve_on_every_file_system(true);
    const std::string text(5000, 'x');
    if (GetParam().type == AREA_SQUISH) {
      FixtureBase base;
      for (uint32_t id = 1; id <= 3; ++id) {
        FixtureMessage m;
        m.id = id;
        m.text = text;
        base.messages.push_back(m);
      }
      write_squish(dir.file("source"), base);
    } else {
      JamFixtureBase base;
      for (int i = 0; i < 3; ++i) {
        JamFixtureMessage m;
        m.text = text;
        base.messages.push_back(m);
      }
      write_jam(dir.file("source"), base);
    }
  }
  void TearDown() override { platform::reserve_on_every_file_system(false); }

  // Copies the source into a new base `name`, with the hint of far more than comes when
  // `hinted`; the reservation seen before the copies, through `reserved`.
  void copy_into(const std::string& name, bool hinted, uint64_t* reserved = nullptr) {
    AreaHandle from = library.area_open(dir.file("source"), OPEN_EXISTING, GetParam().type);
    AreaHandle to = library.area_open(dir.file(name), OPEN_CREATE, GetParam().type);
    ASSERT_TRUE(from && to);
    if (hinted) {
      to->expect_copies(1000, 8 << 20, 16 << 20);
      if (reserved != nullptr) *reserved = allocated(dir.file(name) + GetParam().extensions[0]);
    }
    const CopyResult copy = copy_area(*from, *to);
    EXPECT_EQ(copy.failure, "");
    EXPECT_EQ(copy.copied.size(), 3u);
    EXPECT_EQ(to->area_close(), 0);
    EXPECT_EQ(from->area_close(), 0);
  }

  TempDir dir;
  Library library;
};

TEST_P(ReservedRoom, WhatIsNotWrittenGoesBackAndTheBytesAreThoseWithoutTheHint) {
  uint64_t reserved = 0;
  copy_into("hinted", true, &reserved);
  copy_into("plain", false);
  if (reserved < (16 << 20)) GTEST_SKIP() << "the test's file system reserves nothing";
  for (const std::string& extension : GetParam().extensions) {
    const std::string hinted = dir.file("hinted") + extension;
    const std::string plain = dir.file("plain") + extension;
    EXPECT_TRUE(read_file(hinted) == read_file(plain)) << extension << " differs";
    // Allocations differ by the file system's own blocks for the extents: reserved room
    // left past the end is far more.
    EXPECT_LE(allocated(hinted), allocated(plain) + (64 << 10)) << extension << " keeps blocks past its end";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReservedRoom,
                         ::testing::Values(Kind{"squish", AREA_SQUISH, {".sqd", ".sqi"}},
                                           Kind{"jam", AREA_JAM, {".jdt", ".jhr", ".jdx"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavik::testing
