/*
 * Queues file-to-file copies on a writer through one cached duplicate descriptor, replaced when
 * the source serial changes.
 */
#include "msgbase/copy_source.h"

#include <fcntl.h>

#include <atomic>

namespace zavik::msgbase {

uint64_t next_base_serial() {
  static std::atomic<uint64_t> serial{0};
  // The first serial is 1, so 0 can mark a CopySource that holds nothing.
  return ++serial;
}

int CopySource::descriptor(uint64_t serial, int fd) {
  if (holds(serial)) return fd_.get();
  fd_.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  serial_ = fd_.is_open() ? serial : 0;
  return fd_.get();
}

CopySource::Appended CopySource::append(WriteBuffer& writer, uint64_t serial, int fd, uint64_t offset,
                                        uint64_t length) {
  // Flushed before descriptor() closes the old source, which buffered copies may still need.
  if (!holds(serial) && !writer.flush()) return Appended::write_failed;
  const int from = descriptor(serial, fd);
  if (from < 0) return Appended::no_descriptor;
  return writer.append_copy(from, offset, length) ? Appended::done : Appended::write_failed;
}

}  // namespace zavik::msgbase
