/*
 * Serves a read from the buffered window when all of it lies there, else refills the window from
 * that read's own offset or goes straight to the file; either way the read's end becomes the mark
 * for the next forward test.
 */
#include "msgbase/read_window.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zavik::msgbase {

bool ReadWindow::fill(const platform::File& file, uint64_t offset) {
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) char[kCapacity]);
    if (!buffer_) return false;
  }
  start_ = offset;
  filled_ = 0;
  // Zero at or past end_, so the subtraction cannot wrap; with end_ 1500000 and offset 1000000,
  // 500000 bytes are wanted.
  const uint64_t wanted = offset >= end_ ? 0 : std::min<uint64_t>(kCapacity, end_ - offset);
  return static_cast<bool>(file.read_at(offset, buffer_.get(), size_t(wanted), &filled_));
}

bool ReadWindow::read(const platform::File& file, uint64_t offset, void* out, size_t length, size_t* got) {
  const uint64_t end = offset + length;
  const bool inside = buffer_ && offset >= start_ && end <= start_ + filled_;
  // A forward step from where the last read ended: the walk of a base in frame order.
  const bool forward = offset >= last_end_ && offset - last_end_ < kCapacity;
  last_end_ = end;
  if (!inside) {
    const bool windowed = length <= kCapacity / 4 && forward;
    // A failed refill, for want of memory or on a read error, falls back to the direct read, whose
    // result the caller gets.
    if (!windowed || !fill(file, offset)) return static_cast<bool>(file.read_at(offset, out, length, got));
  }
  // After a refill start_ equals offset, so a window cut short by end_ gives a short *got, not an
  // error.
  const size_t available = size_t(start_ + filled_ - offset);
  *got = length < available ? length : available;
  std::memcpy(out, buffer_.get() + (offset - start_), *got);
  return true;
}

}  // namespace zavik::msgbase
