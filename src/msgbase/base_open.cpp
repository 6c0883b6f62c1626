// Opening the regular files of an existing base.
#include "msgbase/base_open.h"

#include <sys/stat.h>

#include <cerrno>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

uint16_t open_regular(const BaseFile& base_file, platform::File* file, bool* missing, uint64_t* size) {
  const std::string& path = base_file.path;
  struct stat info {};
  *missing = false;
  if (!base_file.regular && ::stat(path.c_str(), &info) != 0) {
    *missing = errno == ENOENT;
    return ERR_NOT_FOUND;
  }
  if (!base_file.regular && !S_ISREG(info.st_mode)) return ERR_NOT_FOUND;
  if (platform::Status opened = platform::File::open_read(path, file); !opened) {
    *missing = opened.error_number() == ENOENT;  // gone since the lookup
    return ERR_NOT_FOUND;
  }
  if (::fstat(file->fd(), &info) != 0 || !S_ISREG(info.st_mode)) return ERR_NOT_FOUND;
  *size = uint64_t(info.st_size);
  return ERR_NONE;
}

uint16_t open_regular(const std::string& path, platform::File* file, bool* missing) {
  uint64_t size = 0;
  return open_regular(BaseFile{FileRole::data, path, true, false, 0}, file, missing, &size);
}

}  // namespace zavik::msgbase
