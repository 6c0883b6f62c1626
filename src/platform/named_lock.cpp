// The tosser's named lock as an flock on a fixed lock file.
#include "platform/named_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavik::platform {

std::optional<NamedLock> NamedLock::try_take(const std::string& path, Status* status) {
  auto fail = [&](int fd, int error, const std::string& what) -> std::optional<NamedLock> {
    if (fd >= 0) ::close(fd);
    if (status) *status = Status::error(error, what);
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO that someone put at the path must not stall the open; it, like a
  // folder or a device, is no lock file and is refused below.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | kFlags);  // another user's file
  if (fd < 0) return fail(fd, errno, "open lock file " + path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(fd, errno, "stat lock file " + path);
  if (!S_ISREG(info.st_mode)) return fail(fd, EINVAL, "lock file " + path + " (not a regular file)");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(fd, errno, "lock " + path);
  if (status) *status = Status::ok();
  return NamedLock(fd);
}

NamedLock::NamedLock(NamedLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

NamedLock::~NamedLock() { release(); }

void NamedLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor releases the flock
    fd_ = -1;
  }
}

}  // namespace zavik::platform
