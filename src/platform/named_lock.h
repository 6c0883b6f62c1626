// The tosser's named lock: a system-wide lock that only one process holds at a time.
// It is an exclusive, non-blocking flock on a lock file with a fixed path. A tosser
// shares it by running under flock(1) on the same file. The end of the process
// releases it.
#pragma once

#include <optional>
#include <string>

#include "platform/status.h"

namespace zavik::platform {

// Named after the tosser's OS/2 semaphore \SEM32\SQUISH.
inline constexpr const char* kTosserLockPath = "/tmp/SEM32.SQUISH";

class NamedLock {
 public:
  // Takes the lock at `path`, creating the lock file if needed (never following a link;
  // anything there but a regular file is refused). Fails at once, without waiting, while
  // another process holds it.
  static std::optional<NamedLock> try_take(const std::string& path, Status* status = nullptr);

  NamedLock(NamedLock&& other) noexcept;
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  ~NamedLock();

  // Releases the lock now; the destructor does it otherwise.
  void release();

 private:
  explicit NamedLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zavik::platform
