// The new value of a lastread pointer by the kill list.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "finish/finish.h"
#include "finish_fixture.h"

namespace zavik::finish {
namespace {

struct PointerCase {
  std::vector<uint32_t> dropped;
  uint32_t pointer;
  uint32_t expected;
};

TEST(RenumberPointer, FollowsTheNewNumbering) {
  const std::vector<uint32_t> example = {1, 2, 3, 7};  // survivors 4 5 6 8 9 become 1 2 3 4 5
  const PointerCase cases[] = {
      {example, 0, 0},   {example, 1, 0},   {example, 2, 0},  {example, 3, 0},
      {example, 4, 1},   {example, 5, 2},   {example, 6, 3},  {example, 7, 3},
      {example, 8, 4},   {example, 9, 5},   {example, 100, 96},
      {{}, 0, 0},        {{}, 1, 1},        {{}, 4294967295u, 4294967295u},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11, 1},
      {{5}, 4, 4},       {{5}, 5, 4},       {{5}, 6, 5},
      {{2, 4}, 1, 1},    {{2, 4}, 3, 2},    {{2, 4}, 5, 3},
      {{4294967295u}, 4294967295u, 4294967294u},
      // A 16-bit pointer, zero-extended, against numbers above 65535: those end the scan.
      {{3, 65535, 65536, 70000}, 65535, 65533},
      {{3, 65535, 65536, 70000}, 65534, 65533},
      {{3, 65535, 65536, 70000}, 2, 2},
      {{65536, 70000}, 65535, 65535},
  };
  for (const PointerCase& c : cases) {
    EXPECT_EQ(renumber_pointer(testing::kills_of(c.dropped), c.pointer), c.expected)
        << "pointer " << c.pointer << " with " << c.dropped.size() << " dropped";
  }
}

TEST(RenumberPointer, AgreesWithCountingOnALongList) {
  // Every third number dropped, up to 32766 of them; the rule by plain counting.
  pack::KillList kills;
  for (uint32_t n = 3; kills.count() < 32766; n += 3) kills.append(n);
  for (uint32_t pointer : {0u, 1u, 2u, 3u, 4u, 1000u, 1001u, 98297u, 98298u, 98299u, 200000u}) {
    uint32_t at_or_below = 0;
    for (uint32_t n : kills.numbers()) at_or_below += n <= pointer ? 1 : 0;
    EXPECT_EQ(renumber_pointer(kills, pointer), pointer - at_or_below) << pointer;
  }
}

}  // namespace
}  // namespace zavik::finish
