// The areas chosen by "-area MASK": shell wildcards over an area's tag and its path.
#pragma once

#include <string>
#include <vector>

namespace zavik::arealist {

struct AreaEntry;

class AreaMasks {
 public:
  AreaMasks() = default;
  explicit AreaMasks(std::vector<std::string> masks);

  bool empty() const { return masks_.empty(); }

  // Whether the area is one to deal with: every area when there are no masks, else one
  // that a mask matches, by its tag with case ignored (an empty tag matches nothing) or by
  // its path as the list gives it, case counting. Every mask that matches is noted.
  bool select(const std::string& tag, const std::string& path);
  bool select(const AreaEntry& entry);

  // The masks that have matched no area so far, in the order given.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> masks_;
  std::vector<bool> matched_;
};

}  // namespace zavik::arealist
