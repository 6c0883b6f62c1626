// The lock file by which the husky tools keep each other out of the message bases. Without
// advisory locking the file itself is the lock: it is created exclusively and removed at
// the end. With advisory locking a program opens or creates it, holds an fcntl write lock
// on its first byte and removes it at the end. Either way the lock is never taken through
// a link, a FIFO or any other file that is not this user's own regular file. Nothing else
// in the process may open the file while the lock is held: closing any descriptor of it
// drops the process's fcntl locks on it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

#include "platform/status.h"

namespace zavik::platform {

class HuskyLock {
 public:
  enum class Result { taken, held, refused };

  // One try, without waiting. `taken` fills `*lock`; `held` when another program holds
  // it; `refused` when the path cannot serve as a lock (a link, a FIFO, another user's
  // file, a file with a second name, a missing folder), with the reason in `*status`.
  static Result try_take(const std::string& path, bool advisory, std::optional<HuskyLock>* lock,
                         Status* status);

  HuskyLock(HuskyLock&& other) noexcept;
  HuskyLock& operator=(HuskyLock&& other) noexcept;
  HuskyLock(const HuskyLock&) = delete;
  HuskyLock& operator=(const HuskyLock&) = delete;
  ~HuskyLock();

  // Removes the lock file, when it is still the one this lock made or opened, and lets
  // the lock go. The destructor does it otherwise.
  void release();

 private:
  HuskyLock(int fd, std::string path, dev_t device, ino_t inode)
      : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace zavik::platform
