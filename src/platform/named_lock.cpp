// The tosser's named lock as an flock on a fixed lock file.
#include "platform/named_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zavik::platform {

std::optional<NamedLock> NamedLock::try_take(const std::string& path, Status* status) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);  // another user's file
  if (fd < 0) {
    if (status) *status = Status::error(errno, "open lock file " + path);
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (status) *status = Status::error(errno, "lock " + path);
    ::close(fd);
    return std::nullopt;
  }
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
