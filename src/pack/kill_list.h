// KillList: the old numbers of the messages of one area that were not carried into the
// packed copy, in ascending order. The lastread renumbering follows it.
#pragma once

#include <cstdint>
#include <vector>

namespace zavik::pack {

struct KillList {
  std::vector<uint32_t> numbers;  // strictly ascending

  void clear() { numbers.clear(); }
  void append(uint32_t number) { numbers.push_back(number); }
  uint32_t count() const { return uint32_t(numbers.size()); }
};

}  // namespace zavik::pack
