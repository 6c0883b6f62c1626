// The file that a new base copies bytes from in the kernel (WriteBuffer::append_copy): a
// descriptor of its own on the source base's file, so that a copy still waiting when the
// source is closed reads the file it was asked of. Each existing base has a serial of its
// own, by which a new base tells one source from the next.
#pragma once

#include <cstdint>

#include "msgbase/fd_io.h"
#include "msgbase/write_buffer.h"

namespace zavik::msgbase {

// A serial for a base object, unique in the process.
uint64_t next_base_serial();

class CopySource {
 public:
  // Whether copies from `fd` of the base `serial` would use the descriptor held now.
  bool holds(uint64_t serial) const { return serial_ == serial && fd_.is_open(); }
  // The descriptor for copies from `fd` of the base `serial`: the one held, or a new one
  // (the old one closed; no copy may still wait for it). -1, errno set, when it cannot be had.
  int descriptor(uint64_t serial, int fd);

  // Appends to `writer` `length` bytes of `fd`, the file of the base `serial`, from
  // `offset`, through the descriptor held for it; a copy still waiting for another one is
  // made first.
  enum class Appended { done, no_descriptor, write_failed };
  Appended append(WriteBuffer& writer, uint64_t serial, int fd, uint64_t offset, uint64_t length);

 private:
  uint64_t serial_ = 0;
  UniqueFd fd_;
};

}  // namespace zavik::msgbase
