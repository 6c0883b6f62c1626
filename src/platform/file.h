// An open file descriptor as an RAII object, with positioned reads and writes and the
// advisory record lock that cooperating mail programs take on a base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/status.h"

namespace zavik::platform {

// Sets an advisory record lock (fcntl, F_SETLK: never waits) of type F_RDLCK, F_WRLCK or
// F_UNLCK on `length` bytes of `fd` from `start` (length 0: to the end of the file, however
// long it grows). False with errno set: EACCES or EAGAIN when another process holds a
// conflicting lock, anything else an error.
bool set_record_lock(int fd, short type, off_t start, off_t length);

// Writes all `length` bytes at `offset` on a raw descriptor, resuming after interrupts and
// short writes, and after a lack of space while deleted files are still being freed
// (retry_after_release). False on an OS error, errno set; ENOSPC for a write that took
// nothing.
bool pwrite_all(int fd, uint64_t offset, const void* buffer, size_t length);

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // An existing file, for reading only.
  static Status open_read(const std::string& path, File* file);
  // An existing file, for reading and writing.
  static Status open_read_write(const std::string& path, File* file);
  // A new file that must not exist yet (O_EXCL), for reading and writing.
  static Status create_new(const std::string& path, mode_t mode, File* file);
  // An existing regular file of this name (never through a link, and never a device or
  // a FIFO), or a new one, for reading and writing; its bytes are kept.
  static Status open_or_create(const std::string& path, mode_t mode, File* file);
  // Created when missing, emptied when present, for writing.
  static Status create_or_truncate(const std::string& path, mode_t mode, File* file);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads up to `length` bytes at `offset`, resuming after short reads until the end of
  // the file; `*read` is what came. Fails only on an OS error.
  Status read_at(uint64_t offset, void* buffer, size_t length, size_t* read) const;
  // Writes all `length` bytes at `offset`; a short write is a failure.
  Status write_at(uint64_t offset, const void* buffer, size_t length);
  // Writes all bytes at the current position.
  Status write_all(const void* buffer, size_t length);
  // Reads up to `length` bytes from the current position.
  Status read_some(void* buffer, size_t length, size_t* read);

  Status size(uint64_t* bytes) const;
  Status truncate(uint64_t bytes);
  Status sync();

  // Advisory whole-file record lock (fcntl): a write lock on a file open for writing, a
  // read lock otherwise. Fails at once when another process holds a conflicting one.
  Status lock(bool exclusive);
  Status unlock();

  Status close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace zavik::platform
