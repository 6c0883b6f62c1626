// Whether another process could take an fcntl lock on a file: fcntl locks belong to
// processes, so a forked child asks. F_WRLCK or F_RDLCK.
#pragma once

#include <string>

namespace zavik::msgbase {

bool child_could_lock(const std::string& path, short type);

}  // namespace zavik::msgbase
