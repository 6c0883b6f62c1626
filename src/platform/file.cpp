// The RAII file: opening, positioned and sequential I/O, sizes and record locks.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/background_release.h"

namespace zavik::platform {

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken over, or it would leak; a
    // failure of that close is not reported.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() { close(); }

namespace {

int open_fd(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// The body of the simple open functions. The new descriptor is obtained before the old one is
// closed, so when the open fails `file` keeps what it had open.
#define ZAVIK_OPEN(flags, mode, what)                                          \
  int fd = open_fd(path, (flags), (mode));                                     \
  if (fd < 0) return Status::error(errno, std::string(what) + " " + path);     \
  file->close();                                                               \
  file->fd_ = fd;                                                              \
  file->path_ = path;                                                          \
  return Status::ok()

Status File::open_read(const std::string& path, File* file) { ZAVIK_OPEN(O_RDONLY, 0, "open"); }
Status File::open_read_write(const std::string& path, File* file) { ZAVIK_OPEN(O_RDWR, 0, "open"); }
Status File::create_new(const std::string& path, mode_t mode, File* file) {
  ZAVIK_OPEN(O_RDWR | O_CREAT | O_EXCL, mode, "create");
}
Status File::create_or_truncate(const std::string& path, mode_t mode, File* file) {
  ZAVIK_OPEN(O_WRONLY | O_CREAT | O_TRUNC, mode, "create");
}

#undef ZAVIK_OPEN

Status File::open_or_create(const std::string& path, mode_t mode, File* file) {
  // O_NOFOLLOW makes a link as the last path component fail with ELOOP, and O_NONBLOCK keeps the
  // open from waiting on a special file before its type is checked below.
  int fd = open_fd(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
  // create_new opens with O_EXCL, so a file that another process makes between the two opens gives
  // EEXIST instead of being taken over.
  if (fd < 0 && errno == ENOENT) return create_new(path, mode, file);
  // A link or anything but a regular file is in the way, as it is for a new file.
  if (fd < 0 && errno == ELOOP) return Status::error(EEXIST, "create " + path);
  if (fd < 0) return Status::error(errno, "open " + path);
  // The type is asked of the open descriptor, not of the path, so the answer holds for the very
  // file opened even if the name changes meanwhile.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Status::error(EEXIST, "create " + path);
  }
  file->close();
  file->fd_ = fd;
  file->path_ = path;
  return Status::ok();
}

Status File::read_at(uint64_t offset, void* buffer, size_t length, size_t* read) const {
  size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < length) {
    ssize_t got = ::pread(fd_, bytes + done, length - done, off_t(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      *read = done;
      return Status::error(errno, "read " + path_);
    }
    // The end of the file is no error: 64 bytes asked at offset 80 of a 100-byte file give `*read`
    // 20 and an ok status, so callers must compare the count.
    if (got == 0) break;
    done += size_t(got);
  }
  *read = done;
  return Status::ok();
}

bool pwrite_all(int fd, uint64_t offset, const void* buffer, size_t length) {
  const auto* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t put = ::pwrite(fd, bytes + done, length - done, off_t(offset + done));
    if (put < 0) {
      // retry_after_release says yes only when held files were still waiting to be closed, so on a
      // disk that stays full the loop ends with the error once none are left.
      if (errno == EINTR || retry_after_release(errno)) continue;
      return false;
    }
    // A write of nothing sets no errno and would repeat forever, so it is turned into a lack of
    // space.
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += size_t(put);
  }
  return true;
}

Status File::write_at(uint64_t offset, const void* buffer, size_t length) {
  if (!pwrite_all(fd_, offset, buffer, length)) return Status::error(errno, "write " + path_);
  return Status::ok();
}

Status File::write_all(const void* buffer, size_t length) {
  size_t done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < length) {
    // Unlike pwrite, this moves the descriptor's position, so a retry goes on right behind the
    // bytes already taken.
    ssize_t put = ::write(fd_, bytes + done, length - done);
    if (put < 0) {
      if (errno == EINTR || retry_after_release(errno)) continue;
      return Status::error(errno, "write " + path_);
    }
    if (put == 0) return Status::error(ENOSPC, "write " + path_);
    done += size_t(put);
  }
  return Status::ok();
}

Status File::read_some(void* buffer, size_t length, size_t* read) {
  ssize_t got;
  // One successful read ends the loop, even a short one; a count of 0 with an ok status means the
  // end of the file.
  do {
    got = ::read(fd_, buffer, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *read = 0;
    return Status::error(errno, "read " + path_);
  }
  *read = size_t(got);
  return Status::ok();
}

Status File::size(uint64_t* bytes) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return Status::error(errno, "stat " + path_);
  *bytes = uint64_t(info.st_size);
  return Status::ok();
}

Status File::truncate(uint64_t bytes) {
  if (::ftruncate(fd_, off_t(bytes)) != 0) return Status::error(errno, "truncate " + path_);
  return Status::ok();
}

Status File::sync() {
  if (::fsync(fd_) != 0) return Status::error(errno, "sync " + path_);
  return Status::ok();
}

bool set_record_lock(int fd, short type, off_t start, off_t length) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = start;
  region.l_len = length;
  return ::fcntl(fd, F_SETLK, &region) == 0;
}

Status File::lock(bool exclusive) {
  // Start 0 and length 0 cover the whole file, including bytes appended later. Such locks belong
  // to the process: closing any descriptor it has on the same file drops them.
  if (!set_record_lock(fd_, short(exclusive ? F_WRLCK : F_RDLCK), 0, 0)) return Status::error(errno, "lock " + path_);
  return Status::ok();
}

Status File::unlock() {
  if (!set_record_lock(fd_, F_UNLCK, 0, 0)) return Status::error(errno, "unlock " + path_);
  return Status::ok();
}

Status File::close() {
  if (fd_ < 0) return Status::ok();
  int result = ::close(fd_);
  // Forgotten even when the close failed: Linux has released the number by then, and closing it
  // again could hit a file opened since. For the same reason EINTR counts as closed.
  fd_ = -1;
  if (result != 0 && errno != EINTR) return Status::error(errno, "close " + path_);
  return Status::ok();
}

}  // namespace zavik::platform
