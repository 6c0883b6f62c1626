// A window over a file being read forward: small reads that fall inside it are served
// from memory, so walking a base in frame order costs one system call per window instead
// of one or two per message. Reads that jump far or backwards, and large ones, go to the
// file directly, so a base whose frames lie out of order is read no worse than without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace zavik::msgbase {

class ReadWindow {
 public:
  static constexpr size_t kCapacity = 1 << 20;

  // Reads up to `length` bytes at `offset` as File::read_at does: `*got` is what came,
  // less than asked only at the end of the file. False on an OS error.
  bool read(const platform::File& file, uint64_t offset, void* out, size_t length, size_t* got);

  // The file is read only as far as `end` (its size when it was opened): a window that
  // reaches it stops there, without a read that finds the end of the file.
  void set_end(uint64_t end) { end_ = end; }

 private:
  bool fill(const platform::File& file, uint64_t offset);

  std::unique_ptr<char[]> buffer_;  // allocated on the first windowed read
  uint64_t start_ = 0;
  size_t filled_ = 0;
  uint64_t last_end_ = 0;  // where the previous read ended
  uint64_t end_ = UINT64_MAX;
};

}  // namespace zavik::msgbase
