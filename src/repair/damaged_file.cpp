// Forgiving reads of one file of a base.
#include "repair/damaged_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "msgbase/base_open.h"
#include "msgbase/msgbase.h"

namespace zavik::repair {

platform::Status DamagedFile::open(const std::string& path) {
  close();
  path_ = path;
  bool missing = false;
  if (msgbase::open_regular(path, &file_, &missing) != msgbase::ERR_NONE) {
    if (missing) return platform::Status::ok();
    // Where `errno` is 0, EINVAL gives the failure a real error number; Status::error would
    // otherwise make it -1.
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
  // A fresh window, so that nothing held from this file can answer a read of the next one opened.
  window_ = msgbase::ReadWindow();
}

size_t DamagedFile::read_some(uint64_t offset, void* out, size_t length) {
  // Once a read has failed, later ones give 0 without trying, which keeps the first failure in
  // `error_`.
  if (length == 0 || !present() || offset >= size_ || !error_.is_ok()) return 0;
  // With size 100 and offset 90, a length of 20 becomes 10.
  if (length > size_ - offset) length = size_t(size_ - offset);
  size_t got = 0;
  if (!window_.read(file_, offset, out, length, &got)) {
    error_ = platform::Status::error(errno, "read " + path_);
    return 0;
  }
  return got;
}

bool DamagedFile::read(uint64_t offset, void* out, size_t length) {
  // Testing `offset` first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. With size 100, ten bytes at 90 pass this test and eleven fail before anything is
  // read.
  if (offset > size_ || length > size_ - offset) return false;
  return read_some(offset, out, length) == length;
}

platform::Status DamagedFile::lock_for_reading(uint64_t length) {
  if (!present()) return platform::Status::ok();
  if (platform::set_record_lock(file_.fd(), F_RDLCK, 0, off_t(length))) return platform::Status::ok();
  return platform::Status::error(errno, "lock " + path_);
}

bool same_stretch(DamagedFile& first, uint64_t a, DamagedFile& second, uint64_t b, uint64_t length) {
  std::vector<char> x(64 * 1024), y(64 * 1024);
  for (uint64_t done = 0; done < length;) {
    // The last piece may be short: 150000 bytes go as 65536, 65536 and 18928.
    const size_t piece = size_t(std::min<uint64_t>(x.size(), length - done));
    if (!first.read(a + done, x.data(), piece) || !second.read(b + done, y.data(), piece) ||
        !std::equal(x.begin(), x.begin() + long(piece), y.begin())) {
      return false;
    }
    done += piece;
  }
  return true;
}

bool same_bytes(const std::string& a, const std::string& b) {
  DamagedFile left, right;
  // A missing file opens as ok with size 0, so present() is asked as well; two missing files would
  // otherwise count as the same.
  if (!left.open(a) || !right.open(b) || !left.present() || !right.present() || left.size() != right.size()) {
    return false;
  }
  return same_stretch(left, 0, right, 0, left.size());
}

}  // namespace zavik::repair
