#include "platform/reserve_room.h"

#include <atomic>
#include <fcntl.h>
#include <sys/statfs.h>

namespace zavik::platform {

namespace {

std::atomic<bool> every_file_system{false};

constexpr unsigned long kExt4 = 0xEF53UL;  // ext2, ext3 and ext4 share it; ext4 alone allocates late

bool reserving_pays(int fd) {
  if (every_file_system.load()) return true;
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && static_cast<unsigned long>(info.f_type) == kExt4;
}

}  // namespace

bool reserve_room(int fd, uint64_t offset, uint64_t length) {
  if (length < kLeastReserved || !reserving_pays(fd)) return false;
  // A disk without the room, or a file system without the call, refuses: the writes go on
  // as without it, and meet a full disk where they would have.
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0;
}

void reserve_on_every_file_system(bool every) { every_file_system.store(every); }

}  // namespace zavik::platform
