// The husky tools' lock file: an exclusively created file, or an fcntl write lock on the
// first byte of a file of this user's.
#include "platform/husky_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavik::platform {

namespace {

using Result = HuskyLock::Result;

Result refuse(int fd, Status* status, int error, const std::string& why) {
  if (fd >= 0) ::close(fd);
  *status = Status::error(error, why);
  return Result::refused;
}

// The path still names the file open at `info` (nobody removed or replaced it).
bool still_there(const std::string& path, const struct stat& info) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino;
}

}  // namespace

Result HuskyLock::try_take(const std::string& path, bool advisory, std::optional<HuskyLock>* lock,
                           Status* status) {
  *status = Status::ok();
  if (!advisory) {
    // O_EXCL never follows a link and never opens what is there: anything at the path,
    // a dangling link included, means another program holds the lock.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) return Result::held;
    if (fd < 0) return refuse(fd, status, errno, "create " + path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(fd, status, errno, "stat " + path);
    lock->emplace(HuskyLock(fd, path, info.st_dev, info.st_ino));
    return Result::taken;
  }

  // O_NONBLOCK: a FIFO put at the path must not stall the open; it is refused below
  // before a byte is written.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ELOOP) return refuse(fd, status, errno, path + " is a symbolic link");
  if (fd < 0) return refuse(fd, status, errno, "open " + path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse(fd, status, errno, "stat " + path);
  if (!S_ISREG(info.st_mode)) return refuse(fd, status, EINVAL, path + " is not a regular file");
  if (info.st_uid != ::geteuid()) return refuse(fd, status, EPERM, path + " belongs to another user");
  if (info.st_nlink != 1) return refuse(fd, status, EMLINK, path + " has another name (a hard link)");

  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 1;
  if (::fcntl(fd, F_SETLK, &region) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EACCES || error == EAGAIN) return Result::held;
    *status = Status::error(error, "lock " + path);
    return Result::refused;
  }
  // The holder before us may have removed the file between our open and our lock: a lock
  // on a file that is gone keeps nobody out.
  if (!still_there(path, info)) {
    ::close(fd);
    return Result::held;
  }
  if (::pwrite(fd, "\n", 1, 0) != 1) return refuse(fd, status, errno, "write " + path);
  lock->emplace(HuskyLock(fd, path, info.st_dev, info.st_ino));
  return Result::taken;
}

HuskyLock::HuskyLock(HuskyLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_) {
  other.fd_ = -1;
}

HuskyLock& HuskyLock::operator=(HuskyLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    other.fd_ = -1;
  }
  return *this;
}

HuskyLock::~HuskyLock() { release(); }

void HuskyLock::release() {
  if (fd_ < 0) return;
  // Removed while still held, so that no other program locks a file about to go.
  struct stat info {};
  info.st_dev = device_;
  info.st_ino = inode_;
  if (still_there(path_, info)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace zavik::platform
