// Forgiving reads of one file of a base.
#include "repair/damaged_file.h"

#include <fcntl.h>

#include <cerrno>

#include "msgbase/base_open.h"
#include "msgbase/msgbase.h"

namespace zavik::repair {

platform::Status DamagedFile::open(const std::string& path) {
  close();
  path_ = path;
  bool missing = false;
  if (msgbase::open_regular(path, &file_, &missing) != msgbase::ERR_NONE) {
    if (missing) return platform::Status::ok();
    return platform::Status::error(errno == 0 ? EINVAL : errno, "open " + path + " (no regular file, or unreadable)");
  }
  if (platform::Status sized = file_.size(&size_); !sized) {
    file_.close();
    return sized;
  }
  return platform::Status::ok();
}

void DamagedFile::close() {
  file_.close();
  size_ = 0;
  window_ = msgbase::ReadWindow();
}

size_t DamagedFile::read_some(uint64_t offset, void* out, size_t length) {
  if (length == 0 || !present() || offset >= size_ || !error_.is_ok()) return 0;
  if (length > size_ - offset) length = size_t(size_ - offset);
  size_t got = 0;
  if (!window_.read(file_, offset, out, length, &got)) {
    error_ = platform::Status::error(errno, "read " + path_);
    return 0;
  }
  return got;
}

bool DamagedFile::read(uint64_t offset, void* out, size_t length) {
  if (offset > size_ || length > size_ - offset) return false;
  return read_some(offset, out, length) == length;
}

platform::Status DamagedFile::lock_for_reading(uint64_t length) {
  if (!present()) return platform::Status::ok();
  if (platform::set_record_lock(file_.fd(), F_RDLCK, 0, off_t(length))) return platform::Status::ok();
  return platform::Status::error(errno, "lock " + path_);
}

}  // namespace zavik::repair
