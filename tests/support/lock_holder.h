// A second process that holds an fcntl write lock on the first byte of a file until the
// holder is destroyed, as another husky tool holds its advisory lock.
#pragma once

#include <string>
#include <sys/types.h>

namespace zavik::testing {

class FcntlLockHolder {
 public:
  // Opens (creating when missing) `path` in a forked child and locks its first byte.
  // With `release_after_ms` the child lets the lock go by itself after that time.
  explicit FcntlLockHolder(const std::string& path, int release_after_ms = -1);
  ~FcntlLockHolder();
  FcntlLockHolder(const FcntlLockHolder&) = delete;
  FcntlLockHolder& operator=(const FcntlLockHolder&) = delete;

  // The child holds the lock now.
  bool holding() const { return holding_; }
  // Lets the child end, and so the lock go.
  void stop();

 private:
  pid_t child_ = -1;
  int release_fd_ = -1;  // closing it tells the child to end
  bool holding_ = false;
};

}  // namespace zavik::testing
