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
  // With `early_writeback`, every few MiB that reach the file are handed to the disk at
  // once (without waiting), so that the fsync that makes the file durable later finds
  // most of it written already and the disk works while the caller goes on.
  void start(int fd, uint64_t offset, bool early_writeback = false);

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

  static constexpr uint64_t kWritebackStep = 8 << 20;

 private:
  bool write_out(const uint8_t* bytes, size_t length);

  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t start_ = 0;  // file offset of data_[0]
  int fd_ = -1;
  bool early_writeback_ = false;
  uint64_t handed_over_ = 0;  // where the next early writeback begins
};

}  // namespace zavik::msgbase
