// Whole positioned reads that resume after interrupts and short reads.
#include "msgbase/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace zavik::msgbase {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int64_t pread_full(int fd, uint64_t offset, void* buffer, size_t length) {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, bytes + done, length - done, off_t(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += size_t(got);
  }
  return int64_t(done);
}

}  // namespace zavik::msgbase
