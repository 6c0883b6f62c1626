/*
 * Forks a child that takes the lock and reports back, using one pipe for the answer and another to
 * signal the end. The constructor waits for the answer, so holding() is settled once it returns.
 */
#include "support/lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zavik::testing {

FcntlLockHolder::FcntlLockHolder(const std::string& path, int release_after_ms) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_len = 1;
    // The child must take the lock itself, since fcntl locks belong to a process and are not
    // inherited through fork.
    const char answer = fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0 ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    // Until the parent closes its end of the pipe, or the time is up.
    struct pollfd wait_for {release[0], POLLIN, 0};
    ::poll(&wait_for, 1, release_after_ms);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  char answer = 'n';
  if (child_ > 0 && ::read(ready[0], &answer, 1) == 1) holding_ = answer == 'y';
  ::close(ready[0]);
}

void FcntlLockHolder::stop() {
  // Closing comes before waitpid: the hang-up ends the child's poll, which otherwise could wait
  // forever.
  if (release_fd_ >= 0) ::close(release_fd_);
  release_fd_ = -1;
  if (child_ > 0) ::waitpid(child_, nullptr, 0);
  child_ = -1;
  holding_ = false;
}

FcntlLockHolder::~FcntlLockHolder() { stop(); }

}  // namespace zavik::testing
