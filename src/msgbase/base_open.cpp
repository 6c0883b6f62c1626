// Opening the regular files of an existing base.
#include "msgbase/base_open.h"

#include <sys/stat.h>

#include <cerrno>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

namespace {

bool is_regular(const platform::File& file) {
  struct stat info {};
  return ::fstat(file.fd(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

uint16_t open_regular(const std::string& path, platform::File* file, bool* missing) {
  struct stat info {};
  *missing = false;
  if (::stat(path.c_str(), &info) != 0) {
    *missing = errno == ENOENT;
    return ERR_NOT_FOUND;
  }
  // The type is checked again on the opened descriptor, because the path may name something else
  // by the time it is opened after the stat. A stat failure other than ENOENT also gives
  // ERR_NOT_FOUND, but with `*missing` false.
  if (!S_ISREG(info.st_mode) || !platform::File::open_read(path, file) || !is_regular(*file)) return ERR_NOT_FOUND;
  return ERR_NONE;
}

}  // namespace zavik::msgbase
