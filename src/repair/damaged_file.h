// One file of a base that may be damaged, read forgivingly: it may be missing, shorter
// than its structures say, or hold anything at all. Reads never go past the size found
// when the file was opened and say whether the bytes were all there. It reads through the
// library's own file access (open_regular, the read window), and the first failure of the
// OS is kept, so that a walk can go on and learn at its end that it could not finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/read_window.h"
#include "platform/file.h"
#include "platform/status.h"

namespace zavik::repair {

class DamagedFile {
 public:
  // Opens `path` for reading. A missing file is no failure: present() is then false. A
  // failure: something stands there that is no regular file, or cannot be read.
  platform::Status open(const std::string& path);
  void close();

  bool present() const { return file_.is_open(); }
  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }
  const platform::File& file() const { return file_; }

  // Reads `length` bytes at `offset` into `out`: true when they all lie inside the file
  // and came. A failure of the OS is kept in error() and gives false.
  bool read(uint64_t offset, void* out, size_t length);
  // Reads up to `length` bytes at `offset`, as many as the file holds there; gives the count.
  size_t read_some(uint64_t offset, void* out, size_t length);

  // The first read that failed for the OS, or ok.
  const platform::Status& error() const { return error_; }

  // An advisory read lock as the library takes it on a base: the whole file (`length` 0)
  // or its first `length` bytes. Fails when another program holds a write lock.
  platform::Status lock_for_reading(uint64_t length);

 private:
  std::string path_;
  platform::File file_;
  uint64_t size_ = 0;
  msgbase::ReadWindow window_;
  platform::Status error_;
};

// The `length` bytes at `a` in `first` and at `b` in `second` are all there and the same.
bool same_stretch(DamagedFile& first, uint64_t a, DamagedFile& second, uint64_t b, uint64_t length);

// The files at `a` and `b` hold the same bytes (both readable regular files).
bool same_bytes(const std::string& a, const std::string& b);

}  // namespace zavik::repair
