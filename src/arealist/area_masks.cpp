/*
 * Tests areas against shell wildcards and remembers which wildcards have matched. Each select()
 * runs through the whole list without stopping at the first match, and sets the flag at the same
 * index in matched_ for every mask that fits. unmatched() reads those flags, so its answer is
 * final only after the last area has been through select().
 */
#include "arealist/area_masks.h"

#include <fnmatch.h>

#include <utility>

#include "arealist/area_list.h"

namespace zavik::arealist {

AreaMasks::AreaMasks(std::vector<std::string> masks) : masks_(std::move(masks)), matched_(masks_.size(), false) {}

bool AreaMasks::select(const std::string& tag, const std::string& path) {
  if (masks_.empty()) return true;
  bool selected = false;
  for (size_t i = 0; i < masks_.size(); ++i) {
    const char* mask = masks_[i].c_str();
    const bool by_tag = !tag.empty() && ::fnmatch(mask, tag.c_str(), FNM_CASEFOLD) == 0;
    if (by_tag || ::fnmatch(mask, path.c_str(), 0) == 0) {
      matched_[i] = true;
      selected = true;
    }
  }
  return selected;
}

bool AreaMasks::select(const AreaEntry& entry) { return select(entry.tag, entry.full_path); }

std::vector<std::string> AreaMasks::unmatched() const {
  std::vector<std::string> left;
  for (size_t i = 0; i < masks_.size(); ++i) {
    if (!matched_[i]) left.push_back(masks_[i]);
  }
  return left;
}

}  // namespace zavik::arealist
