// A file descriptor that closes itself, and whole positioned reads on a raw descriptor
// (whole positioned writes are platform::pwrite_all). The folder areas use these with
// openat() on the folder's descriptor; the write buffer uses them for any file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace zavik::msgbase {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Reads up to `length` bytes at `offset`, going on after short reads until the end of
// the file. Gives the bytes read, or -1 on an OS error (errno set).
int64_t pread_full(int fd, uint64_t offset, void* buffer, size_t length);

}  // namespace zavik::msgbase
