// KillList: the old numbers of the messages of one area that were not carried into the
// packed copy, in ascending order. The lastread renumbering and the reply links follow it.
//
// It holds runs of consecutive numbers, not one entry per number: what a pass drops is
// mostly long stretches (the old messages, the gaps), so a base of millions of messages
// lists them in a few kilobytes. Even every other number dropped costs 8 bytes a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace zavik::pack {

class KillList {
 public:
  struct Run {
    uint32_t first = 0;
    uint32_t last = 0;  // inclusive
    bool operator==(const Run&) const = default;
  };

  void clear();
  // Lists `number`, which must be above every number listed so far; one that is not is
  // ignored, so the list stays strictly ascending.
  void append(uint32_t number);
  uint32_t count() const { return count_; }

  // How many listed numbers are at or below `value`.
  uint32_t killed_at_or_below(uint32_t value) const;
  bool contains(uint32_t value) const;

  // Reading the list back: its runs in ascending order, or every number in it.
  size_t run_count() const { return runs_.size(); }
  const Run& run(size_t i) const { return runs_[i]; }
  std::vector<uint32_t> numbers() const;

 private:
  // Every kSampleEvery-th run records how many numbers the runs before it hold, so that a
  // count at or below a value adds up at most kSampleEvery - 1 runs.
  static constexpr size_t kSampleEvery = 16;

  // The position of the last run whose first number is at or below `value`, or size().
  size_t run_at_or_below(uint32_t value) const;

  std::deque<Run> runs_;  // grows without moving what it holds: no doubling peak
  std::vector<uint32_t> counted_before_;
  uint32_t count_ = 0;
};

}  // namespace zavik::pack
