// Sequential writing through one fixed buffer: bytes are appended at a running file
// offset and reach the file when the buffer fills, when a piece too big for it comes, or
// on flush. Bytes already appended can be patched in place, in the buffer while they are
// still there, else in the file.
//
// Bytes of another file can be appended too, without passing through the buffer: they
// wait as a range of that file, counted as if the buffer held them (so the file is
// written at the same points either way), and the kernel copies them when the buffer is
// flushed (platform::copy_range); ranges that follow each other in both files go over in
// one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
  // Appends `length` bytes of the file `in` from `in_offset` (which must stay open until
  // they are flushed). False, too, when `in` ends before them (errno EIO).
  bool append_copy(int in, uint64_t in_offset, uint64_t length);
  bool patch(uint64_t offset, const void* bytes, size_t length);
  bool flush();
  // Takes back everything appended after `offset` (at most end()): buffered bytes are
  // dropped, and bytes that reached the file already are written over by what comes
  // next; the file must be cut to end() at the end. False when `offset` is past end().
  bool rewind(uint64_t offset);

  // The file offset after the last appended byte.
  uint64_t end() const { return start_ + pending_; }

  // Waits until no early write-back of the file handed over so far still runs: the file
  // may be closed then. The buffer's end and start() do it too; an owner that closes the
  // file first (or assigns the buffer anew) settles it before.
  void settle();
  ~WriteBuffer() { settle(); }
  WriteBuffer() = default;
  WriteBuffer(WriteBuffer&& other) noexcept = default;
  WriteBuffer& operator=(WriteBuffer&& other) noexcept = default;

  static constexpr uint64_t kWritebackStep = 8 << 20;

 private:
  // What waits, in file order: bytes of the buffer (from `at`), or a range of another file.
  struct Segment {
    bool copied = false;
    uint64_t length = 0;
    size_t at = 0;      // the buffer's bytes: where they lie in data_
    int in = -1;        // a copy: the file
    uint64_t in_offset = 0;
  };

  bool write_out(const uint8_t* bytes, size_t length);
  bool copy_out(int in, uint64_t in_offset, uint64_t length);
  void moved_on(uint64_t length);
  bool room_for(uint64_t length);
  void add_bytes(size_t length);

  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t used_ = 0;          // bytes of data_ in use
  uint64_t pending_ = 0;     // everything waiting, copies included: at most capacity_
  std::vector<Segment> segments_;
  uint64_t start_ = 0;  // file offset of the first byte waiting
  int fd_ = -1;
  bool early_writeback_ = false;
  uint64_t handed_over_ = 0;  // where the next early writeback begins
  bool kernel_copies_ = true;  // until the kernel refuses a copy between these files
  bool written_back_ = false;  // a write-back of fd_ was handed to the helper
};

}  // namespace zavik::msgbase
