// The pages of a file that a pack's copies read once, front to back: they may leave the
// page cache behind the reads, a few MiB at a time, so that freeing the file after its
// replacement has fewer pages to take out of the cache, and that work is done beside the
// copies (platform::drop_pages_soon) instead of at the end of the run.
//
// Only a run of reads that goes forward lets pages go, and only those before the read
// that moves it on: a read before what went already, or far past the run's end, begins a
// new run, so that bytes a later read may still want (frames out of order, a copy that
// skips ahead) stay cached. Reads are served the same either way; a page that went is
// read from the disk again when asked for.
#pragma once

#include <cstdint>

namespace zavik::msgbase {

class PagesBehind {
 public:
  // Pages go in ranges of at least this much.
  static constexpr uint64_t kStep = 8 << 20;
  // A read that begins at most this far past the run's end continues the run (what it
  // skips, the messages a pack drops, goes with the rest).
  static constexpr uint64_t kLongestSkip = 1 << 20;

  struct Range {
    uint64_t offset = 0;
    uint64_t length = 0;  // 0: nothing goes
  };

  // From now on reads count; before, none does.
  void start();
  bool started() const { return started_; }

  // A read of `length` bytes at `offset`: the range whose pages may go now.
  Range after_read(uint64_t offset, uint64_t length);

 private:
  bool started_ = false;
  uint64_t run_start_ = 0;  // where the run of forward reads begins, past what went
  uint64_t run_end_ = 0;    // where its furthest read ends
};

}  // namespace zavik::msgbase
