/*
 * Forks a child that tries the lock without waiting and passes the result back as its exit status,
 * which the parent collects and turns into a bool.
 */
#include "lock_probe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zavik::msgbase {

bool child_could_lock(const std::string& path, short type) { return child_could_lock_range(path, type, 0, 0); }

bool child_could_lock_range(const std::string& path, short type, off_t start, off_t length) {
  pid_t child = ::fork();
  if (child == 0) {
    // A write lock needs a descriptor open for writing, a read lock one open for reading.
    int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = start;
    region.l_len = length;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zavik::msgbase
