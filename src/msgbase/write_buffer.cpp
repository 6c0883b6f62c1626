// The write buffer of a base being created.
#include "msgbase/write_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>

#include "msgbase/fd_io.h"
#include "platform/file.h"

namespace zavik::msgbase {

bool WriteBuffer::allocate(size_t capacity) {
  data_.reset(new (std::nothrow) uint8_t[capacity]);
  capacity_ = data_ ? capacity : 0;
  used_ = 0;
  return data_ != nullptr;
}

void WriteBuffer::start(int fd, uint64_t offset, bool early_writeback) {
  fd_ = fd;
  start_ = offset;
  used_ = 0;
  early_writeback_ = early_writeback;
  handed_over_ = offset;
}

// Writes bytes at start_ and moves start_ past them.
bool WriteBuffer::write_out(const uint8_t* bytes, size_t length) {
  if (!platform::pwrite_all(fd_, start_, bytes, length)) return false;
  start_ += length;
  if (early_writeback_ && start_ - handed_over_ >= kWritebackStep) {
    // Only a head start for the disk: a failure here shows again at the fsync.
    (void)::sync_file_range(fd_, off_t(handed_over_), off_t(start_ - handed_over_), SYNC_FILE_RANGE_WRITE);
    handed_over_ = start_;
  }
  return true;
}

bool WriteBuffer::flush() {
  if (used_ == 0) return true;
  if (!write_out(data_.get(), used_)) return false;
  used_ = 0;
  return true;
}

bool WriteBuffer::rewind(uint64_t offset) {
  if (offset > end()) {
    errno = EINVAL;
    return false;
  }
  if (offset >= start_) {
    used_ = size_t(offset - start_);
  } else {
    start_ = offset;
    used_ = 0;
    if (handed_over_ > offset) handed_over_ = offset;
  }
  return true;
}

bool WriteBuffer::append(const void* bytes, size_t length) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  if (length >= capacity_) {
    // A big piece goes straight to the file, after what is buffered.
    if (!flush()) return false;
    return write_out(from, length);
  }
  if (length > capacity_ - used_ && !flush()) return false;
  std::memcpy(data_.get() + used_, from, length);
  used_ += length;
  return true;
}

bool WriteBuffer::append_zeros(uint64_t length) {
  if (capacity_ == 0 && length > 0) {
    errno = ENOMEM;
    return false;
  }
  while (length > 0) {
    if (used_ == capacity_ && !flush()) return false;
    size_t piece = size_t(std::min<uint64_t>(length, capacity_ - used_));
    std::memset(data_.get() + used_, 0, piece);
    used_ += piece;
    length -= piece;
  }
  return true;
}

bool WriteBuffer::patch(uint64_t offset, const void* bytes, size_t length) {
  if (offset > end() || length > end() - offset) {
    errno = EINVAL;  // only bytes already appended can be patched
    return false;
  }
  const auto* from = static_cast<const uint8_t*>(bytes);
  // The part before the buffer is in the file already.
  if (offset < start_) {
    size_t in_file = size_t(std::min<uint64_t>(length, start_ - offset));
    if (!platform::pwrite_all(fd_, offset, from, in_file)) return false;
    offset += in_file;
    from += in_file;
    length -= in_file;
  }
  if (length > 0) std::memcpy(data_.get() + (offset - start_), from, length);
  return true;
}

}  // namespace zavik::msgbase
