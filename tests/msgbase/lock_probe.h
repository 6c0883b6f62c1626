// Whether another process could take an fcntl lock on a file: fcntl locks belong to
// processes, so a forked child asks. F_WRLCK or F_RDLCK.
#pragma once

#include <sys/types.h>

#include <string>

namespace zavik::msgbase {

bool child_could_lock(const std::string& path, short type);
// The same for `length` bytes from `start` only (length 0: to the end of the file).
bool child_could_lock_range(const std::string& path, short type, off_t start, off_t length);

}  // namespace zavik::msgbase
