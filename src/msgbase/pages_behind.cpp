#include "msgbase/pages_behind.h"

#include <algorithm>

namespace zavik::msgbase {

namespace {

// Ranges end on a page boundary, so that one page never lies half in two of them (the
// kernel keeps a page that a range covers only in part).
constexpr uint64_t kPage = 4096;

}  // namespace

void PagesBehind::start() {
  started_ = true;
  run_start_ = 0;
  run_end_ = 0;
}

PagesBehind::Range PagesBehind::after_read(uint64_t offset, uint64_t length) {
  if (!started_ || length == 0) return {};
  if (offset < run_start_ || offset > run_end_ + kLongestSkip) {
    run_start_ = offset - offset % kPage;
    run_end_ = offset + length;
    return {};
  }
  run_end_ = std::max(run_end_, offset + length);
  const uint64_t before = offset - offset % kPage;
  if (before < run_start_ + kStep) return {};
  const Range going{run_start_, before - run_start_};
  run_start_ = before;
  return going;
}

}  // namespace zavik::msgbase
