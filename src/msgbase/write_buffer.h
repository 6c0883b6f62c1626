// Sequential writing through one fixed buffer: bytes are appended at a running file
// offset and reach the file when the buffer fills, when a piece too big for it comes, or
// on flush. Bytes already appended can be patched in place, in the buffer while they are
// still there, else in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zavik::msgbase {

class WriteBuffer {
 public:
  // False when memory ran out.
  bool allocate(size_t capacity);
  bool is_allocated() const { return data_ != nullptr; }

  // Starts writing to `fd` at `offset`; anything still buffered must have been flushed.
  void start(int fd, uint64_t offset);

  // Each gives false on an OS error (errno set); what was buffered stays buffered.
  bool append(const void* bytes, size_t length);
  bool append_zeros(uint64_t length);
  bool patch(uint64_t offset, const void* bytes, size_t length);
  bool flush();
  // Takes back everything appended after `offset` (at most end()): buffered bytes are
  // dropped, and bytes that reached the file already are written over by what comes
  // next; the file must be cut to end() at the end. False when `offset` is past end().
  bool rewind(uint64_t offset);

  // The file offset after the last appended byte.
  uint64_t end() const { return start_ + used_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t start_ = 0;  // file offset of data_[0]
  int fd_ = -1;
};

}  // namespace zavik::msgbase
