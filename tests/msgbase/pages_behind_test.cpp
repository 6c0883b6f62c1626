// The pages a copy's reads leave behind: which ranges may leave the page cache, for the
// patterns of reads a copy makes (front to back, skipping what a pack drops) and those it
// may make on a base whose messages lie out of order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/pages_behind.h"

namespace zavik::msgbase {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kStep = PagesBehind::kStep;

struct Read {
  uint64_t offset;
  uint64_t length;
};

struct Going {
  uint64_t offset;
  uint64_t length;
  bool operator==(const Going& other) const = default;
};

// Reads of `length` bytes each, one after the other, from `from` up to `to`, each `gap`
// bytes past the end of the one before.
std::vector<Read> walk(uint64_t from, uint64_t to, uint64_t length, uint64_t gap = 0) {
  std::vector<Read> reads;
  for (uint64_t at = from; at + length <= to; at += length + gap) reads.push_back({at, length});
  return reads;
}

std::vector<Read> operator+(std::vector<Read> a, const std::vector<Read>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Going> going_after(const std::vector<Read>& reads, bool started = true) {
  PagesBehind behind;
  if (started) behind.start();
  std::vector<Going> going;
  for (const Read& read : reads) {
    const PagesBehind::Range range = behind.after_read(read.offset, read.length);
    if (range.length > 0) going.push_back({range.offset, range.length});
  }
  return going;
}

TEST(PagesBehind, LetsGoWhatAForwardRunOfReadsLeftBehind) {
  struct Case {
    std::string name;
    std::vector<Read> reads;
    std::vector<Going> expected;
  };
  const std::vector<Case> cases = {
      {"reads of 64 KiB from the start: 8 MiB at a time, behind the read that moves on",
       walk(0, 3 * kStep + kMiB, 64 * 1024),
       {{0, kStep}, {kStep, kStep}, {2 * kStep, kStep}}},
      {"small reads that skip dropped messages: the skipped bytes go too",
       walk(0, 2 * kStep + kMiB, 1000, 3096),
       {{0, kStep}, {kStep, kStep}}},
      {"a first read far into the file: the run begins there",
       walk(100 * kMiB, 100 * kMiB + kStep + 2 * kMiB, kMiB),
       {{100 * kMiB, kStep}}},
      {"a jump back: nothing before it goes again, pages go from there on once far enough",
       walk(0, kStep + kMiB, kMiB) + walk(4 * kMiB, 4 * kMiB + kStep + kMiB, kMiB),
       {{0, kStep}, {4 * kMiB, kStep}}},
      {"a jump past the run's end by more than the longest skip: the skipped bytes stay",
       walk(0, 4 * kMiB, kMiB) + walk(40 * kMiB, 40 * kMiB + kStep + kMiB, kMiB),
       {{40 * kMiB, kStep}}},
      {"a read inside the run, behind the last one: the run goes on",
       walk(0, 4 * kMiB, kMiB) + std::vector<Read>{{kMiB, 100}} + walk(4 * kMiB, kStep + kMiB, kMiB),
       {{0, kStep}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(going_after(c.reads), c.expected);
  }
  EXPECT_TRUE(going_after(walk(0, 3 * kStep, kMiB), false).empty()) << "reads before start() let pages go";
}

// Messages of a size that divides no page: each range ends on a page boundary and the next
// begins there, so that together they cover what lay behind but the page under the read
// that moved the run on.
TEST(PagesBehind, RangesOfUnalignedReadsEndOnPageBoundaries) {
  const uint64_t odd = 2000;
  const std::vector<Read> reads = walk(odd, 3 * kStep + kMiB, odd);
  const std::vector<Going> going = going_after(reads);
  ASSERT_EQ(going.size(), 3u);
  uint64_t next = 0;
  for (const Going& range : going) {
    EXPECT_EQ(range.offset, next);
    EXPECT_EQ((range.offset + range.length) % 4096, 0u);
    EXPECT_GE(range.length, kStep);
    EXPECT_LT(range.length, kStep + 4096);
    next = range.offset + range.length;
  }
}

}  // namespace
}  // namespace zavik::msgbase
