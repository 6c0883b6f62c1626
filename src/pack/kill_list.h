// KillList: the old numbers of the messages of one area that were not carried into the
// packed copy, in ascending order. The lastread renumbering and the reply links follow it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zavik::pack {

struct KillList {
  std::vector<uint32_t> numbers;  // strictly ascending

  void clear() { numbers.clear(); }
  void append(uint32_t number) { numbers.push_back(number); }
  uint32_t count() const { return uint32_t(numbers.size()); }

  // How many listed numbers are at or below `value`.
  uint32_t killed_at_or_below(uint32_t value) const {
    return uint32_t(std::upper_bound(numbers.begin(), numbers.end(), value) - numbers.begin());
  }
  bool contains(uint32_t value) const { return std::binary_search(numbers.begin(), numbers.end(), value); }
};

}  // namespace zavik::pack
