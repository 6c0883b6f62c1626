// The KillList held as runs: what it answers agrees with a plain list of the numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pack/kill_list.h"

namespace zavik::pack {
namespace {

KillList list_of(const std::vector<uint32_t>& numbers) {
  KillList kills;
  for (uint32_t n : numbers) kills.append(n);
  return kills;
}

// Every answer of the list against counting in the plain numbers, for every value from 0
// to a little past the last one, and at the top of the range.
void expect_agrees(const KillList& kills, const std::vector<uint32_t>& numbers) {
  ASSERT_EQ(kills.numbers(), numbers);
  ASSERT_EQ(kills.count(), numbers.size());
  const uint64_t top = numbers.empty() ? 10 : uint64_t(numbers.back()) + 3;
  std::vector<uint64_t> values;
  for (uint64_t v = 0; v <= std::min<uint64_t>(top, 5000); ++v) values.push_back(v);
  for (uint64_t v : {uint64_t(UINT32_MAX) - 1, uint64_t(UINT32_MAX)}) values.push_back(v);
  for (uint64_t wide : values) {
    const uint32_t v = uint32_t(wide);
    const auto at_or_below = std::upper_bound(numbers.begin(), numbers.end(), v) - numbers.begin();
    ASSERT_EQ(kills.killed_at_or_below(v), uint32_t(at_or_below)) << v;
    ASSERT_EQ(kills.contains(v), std::binary_search(numbers.begin(), numbers.end(), v)) << v;
  }
}

TEST(KillList, AnswersAsAPlainListDoes) {
  std::vector<uint32_t> every_other;  // the worst case for runs: one run per number
  for (uint32_t n = 1; n < 2000; n += 2) every_other.push_back(n);
  std::vector<uint32_t> mixed;  // long stretches, single numbers, runs of two
  for (uint32_t n = 1; n <= 700; ++n) mixed.push_back(n);
  for (uint32_t n : {702u, 704u, 705u, 900u}) mixed.push_back(n);
  for (uint32_t n = 1000; n <= 1300; ++n) mixed.push_back(n);
  for (uint32_t n = 1302; n < 1700; n += 3) mixed.push_back(n);
  const std::vector<std::vector<uint32_t>> cases = {
      {}, {1}, {5}, {4294967295u}, {1, 2, 3, 7}, {2, 4}, {4294967294u, 4294967295u}, every_other, mixed,
  };
  for (const auto& numbers : cases) {
    SCOPED_TRACE(::testing::Message() << numbers.size() << " numbers");
    expect_agrees(list_of(numbers), numbers);
  }
}

TEST(KillList, KeepsStretchesAsSingleRuns) {
  KillList kills;
  for (uint32_t n = 1; n <= 3000000; ++n) kills.append(n);  // old messages and gaps
  kills.append(3000002);
  for (uint32_t n = 3000010; n <= 4000000; ++n) kills.append(n);
  ASSERT_EQ(kills.run_count(), 3u);
  EXPECT_EQ(kills.run(0), (KillList::Run{1, 3000000}));
  EXPECT_EQ(kills.run(1), (KillList::Run{3000002, 3000002}));
  EXPECT_EQ(kills.run(2), (KillList::Run{3000010, 4000000}));
  EXPECT_EQ(kills.count(), 3000000u + 1u + 999991u);
  EXPECT_EQ(kills.killed_at_or_below(3000005), 3000001u);
  EXPECT_EQ(kills.killed_at_or_below(3500000), 3000001u + 499991u);
}

TEST(KillList, IgnoresANumberNotAboveTheLastAndStartsAfreshWhenCleared) {
  KillList kills = list_of({3, 4, 9});
  kills.append(9);
  kills.append(2);
  EXPECT_EQ(kills.numbers(), (std::vector<uint32_t>{3, 4, 9}));
  kills.clear();
  EXPECT_EQ(kills.count(), 0u);
  EXPECT_EQ(kills.killed_at_or_below(100), 0u);
  kills.append(1);
  EXPECT_EQ(kills.numbers(), std::vector<uint32_t>{1});
}

}  // namespace
}  // namespace zavik::pack
