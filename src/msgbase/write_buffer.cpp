// The write buffer of a base being created.
#include "msgbase/write_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>

#include "msgbase/fd_io.h"
#include "platform/copy_range.h"
#include "platform/page_cache_work.h"
#include "platform/file.h"

namespace zavik::msgbase {

bool WriteBuffer::allocate(size_t capacity) {
  data_.reset(new (std::nothrow) uint8_t[capacity]);
  capacity_ = data_ ? capacity : 0;
  used_ = 0;
  pending_ = 0;
  segments_.clear();
  try {
    segments_.reserve(64);
  } catch (const std::bad_alloc&) {
    data_.reset();
    capacity_ = 0;
  }
  return data_ != nullptr;
}

void WriteBuffer::start(int fd, uint64_t offset, bool early_writeback) {
  settle();
  fd_ = fd;
  start_ = offset;
  used_ = 0;
  pending_ = 0;
  segments_.clear();
  early_writeback_ = early_writeback;
  handed_over_ = offset;
}

// Moves start_ past `length` bytes that reached the file.
void WriteBuffer::moved_on(uint64_t length) {
  start_ += length;
  if (early_writeback_ && start_ - handed_over_ >= kWritebackStep) {
    platform::write_back_soon(fd_, handed_over_, start_ - handed_over_);
    written_back_ = true;
    handed_over_ = start_;
  }
}

void WriteBuffer::settle() {
  if (!written_back_) return;
  platform::settle_page_work(fd_);
  written_back_ = false;
}

// Writes bytes at start_ and moves start_ past them.
bool WriteBuffer::write_out(const uint8_t* bytes, size_t length) {
  if (!platform::pwrite_all(fd_, start_, bytes, length)) return false;
  moved_on(length);
  return true;
}

// Copies a range of another file to start_ and moves start_ past it. Where the kernel
// refuses, the bytes go through the part of the buffer that no waiting bytes hold, or
// through a small buffer of its own when that is smaller.
bool WriteBuffer::copy_out(int in, uint64_t in_offset, uint64_t length) {
  constexpr size_t kOwnBuffer = 16 * 1024;
  uint8_t own[kOwnBuffer];
  const bool tail = capacity_ - used_ >= kOwnBuffer;
  uint64_t copied = 0;
  const bool done = platform::copy_range(in, in_offset, fd_, start_, length, &kernel_copies_,
                                         tail ? data_.get() + used_ : own, tail ? capacity_ - used_ : kOwnBuffer,
                                         &copied);
  if (!done || copied < length) {
    start_ += copied;  // what reached the file is written, as for a write
    if (done) errno = EIO;  // the file copied from ended early
    return false;
  }
  moved_on(copied);
  return true;
}

bool WriteBuffer::flush() {
  size_t done = 0;
  bool ok = true;
  for (; done < segments_.size() && ok; ++done) {
    Segment& segment = segments_[done];
    const uint64_t before = start_;
    ok = segment.copied ? copy_out(segment.in, segment.in_offset, segment.length)
                        : write_out(data_.get() + segment.at, size_t(segment.length));
    if (!ok) {
      // The part that reached the file is done; the rest waits.
      const uint64_t reached = start_ - before;
      segment.length -= reached;
      segment.at += size_t(reached);
      segment.in_offset += reached;
      pending_ -= reached;
      break;
    }
    pending_ -= segment.length;
  }
  segments_.erase(segments_.begin(), segments_.begin() + std::ptrdiff_t(ok ? segments_.size() : done));
  if (!ok) return false;
  used_ = 0;
  return true;
}

bool WriteBuffer::rewind(uint64_t offset) {
  if (offset > end()) {
    errno = EINVAL;
    return false;
  }
  if (offset < start_) {
    start_ = offset;
    used_ = 0;
    pending_ = 0;
    segments_.clear();
    if (handed_over_ > offset) handed_over_ = offset;
    return true;
  }
  // Keep what lies before `offset`.
  uint64_t kept = 0;
  const uint64_t wanted = offset - start_;
  size_t count = 0;
  used_ = 0;
  for (; count < segments_.size() && kept < wanted; ++count) {
    Segment& segment = segments_[count];
    segment.length = std::min(segment.length, wanted - kept);
    kept += segment.length;
    if (!segment.copied) used_ = segment.at + size_t(segment.length);
  }
  segments_.resize(count);
  pending_ = kept;
  return true;
}

// Makes room for `length` more bytes waiting: flushes when they would not fit.
bool WriteBuffer::room_for(uint64_t length) { return length <= capacity_ - pending_ || flush(); }

// Counts `length` bytes just put at data_ + used_.
void WriteBuffer::add_bytes(size_t length) {
  if (!segments_.empty() && !segments_.back().copied) {
    segments_.back().length += length;
  } else {
    segments_.push_back({false, length, used_, -1, 0});
  }
  used_ += length;
  pending_ += length;
}

bool WriteBuffer::append(const void* bytes, size_t length) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  if (length >= capacity_) {
    // A big piece goes straight to the file, after what is buffered.
    if (!flush()) return false;
    return write_out(from, length);
  }
  if (length == 0) return true;
  if (!room_for(length)) return false;
  std::memcpy(data_.get() + used_, from, length);
  try {
    add_bytes(length);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

bool WriteBuffer::append_copy(int in, uint64_t in_offset, uint64_t length) {
  if (capacity_ == 0) {
    errno = ENOMEM;
    return false;
  }
  if (length >= capacity_) {
    if (!flush()) return false;
    return copy_out(in, in_offset, length);
  }
  if (length == 0) return true;
  if (!room_for(length)) return false;
  if (!kernel_copies_) {
    // The kernel refused a copy between these files: the bytes are read into the buffer.
    const int64_t got = pread_full(in, in_offset, data_.get() + used_, size_t(length));
    if (got < 0) return false;
    if (uint64_t(got) < length) {
      errno = EIO;
      return false;
    }
    try {
      add_bytes(size_t(length));
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return false;
    }
    return true;
  }
  if (!segments_.empty() && segments_.back().copied && segments_.back().in == in &&
      segments_.back().in_offset + segments_.back().length == in_offset) {
    segments_.back().length += length;  // the bytes after those waiting, in both files
  } else {
    try {
      segments_.push_back({true, length, 0, in, in_offset});
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return false;
    }
  }
  pending_ += length;
  return true;
}

bool WriteBuffer::append_zeros(uint64_t length) {
  if (capacity_ == 0 && length > 0) {
    errno = ENOMEM;
    return false;
  }
  while (length > 0) {
    if (pending_ == capacity_ && !flush()) return false;
    const size_t piece = size_t(std::min<uint64_t>(length, capacity_ - pending_));
    std::memset(data_.get() + used_, 0, piece);
    try {
      add_bytes(piece);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return false;
    }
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
  // The rest where it waits: in the buffer's bytes, or, over a copy, in the file once the
  // copy is made.
  uint64_t at = start_;
  for (const Segment& segment : segments_) {
    if (length == 0) break;
    if (offset < at + segment.length) {
      if (segment.copied) {
        if (!flush()) return false;
        return platform::pwrite_all(fd_, offset, from, length);
      }
      const size_t piece = size_t(std::min<uint64_t>(length, at + segment.length - offset));
      std::memcpy(data_.get() + segment.at + (offset - at), from, piece);
      offset += piece;
      from += piece;
      length -= piece;
    }
    at += segment.length;
  }
  return true;
}

}  // namespace zavik::msgbase
