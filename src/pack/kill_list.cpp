// The runs of the KillList: appending, counting and searching.
#include "pack/kill_list.h"

#include <algorithm>

namespace zavik::pack {

// Runs, samples and total are reset together, because killed_at_or_below indexes counted_before_
// by run position; shrink_to_fit also asks for the memory back.
void KillList::clear() {
  runs_.clear();
  runs_.shrink_to_fit();
  counted_before_.clear();
  counted_before_.shrink_to_fit();
  count_ = 0;
}

void KillList::append(uint32_t number) {
  if (!runs_.empty()) {
    Run& last = runs_.back();
    if (number <= last.last) return;
    // No wrap here: number is above last.last, so last.last is below the maximum.
    if (number == last.last + 1) {
      last.last = number;
      ++count_;
      return;
    }
  }
  // Sampled before the push, while count_ covers just the earlier runs: run 0 records 0, run 16
  // the total of runs 0 to 15.
  if (runs_.size() % kSampleEvery == 0) counted_before_.push_back(count_);
  runs_.push_back(Run{number, number});
  ++count_;
}

size_t KillList::run_at_or_below(uint32_t value) const {
  auto after = std::upper_bound(runs_.begin(), runs_.end(), value,
                                [](uint32_t wanted, const Run& run) { return wanted < run.first; });
  return after == runs_.begin() ? runs_.size() : size_t(after - runs_.begin()) - 1;
}

uint32_t KillList::killed_at_or_below(uint32_t value) const {
  const size_t at = run_at_or_below(value);
  if (at == runs_.size()) return 0;
  const size_t sample = at / kSampleEvery;
  uint32_t killed = counted_before_[sample];
  // For at = 18 the sample is 1, so only runs 16 and 17 are added.
  for (size_t i = sample * kSampleEvery; i < at; ++i) killed += runs_[i].last - runs_[i].first + 1;
  const Run& run = runs_[at];
  // A value past the run's end counts the whole run: for 3 to 5, value 4 adds 2 and value 9 adds
  // 3.
  return killed + (std::min(value, run.last) - run.first + 1);
}

bool KillList::contains(uint32_t value) const {
  const size_t at = run_at_or_below(value);
  return at != runs_.size() && value <= runs_[at].last;
}

std::vector<uint32_t> KillList::numbers() const {
  std::vector<uint32_t> all;
  all.reserve(count_);
  for (const Run& run : runs_) {
    // 64-bit, so that a run ending at 4294967295 still ends the loop.
    for (uint64_t n = run.first; n <= run.last; ++n) all.push_back(uint32_t(n));
  }
  return all;
}

}  // namespace zavik::pack
