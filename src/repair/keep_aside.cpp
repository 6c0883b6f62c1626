// Keeping damaged files aside under free names.
#include "repair/keep_aside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_ops.h"
#include "repair/damaged_file.h"

namespace zavik::repair {

namespace {

// `name` keeps the bytes of `path` already: a second link to it (a repair that stopped
// before its replacement made it), or a copy of the same bytes.
bool keeps(const std::string& path, const struct stat& a, const std::string& name) {
  struct stat b {};
  if (::lstat(name.c_str(), &b) != 0 || !S_ISREG(b.st_mode)) return false;
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  return a.st_size == b.st_size && same_bytes(path, name);
}

std::string candidate(const std::string& path, unsigned n) {
  std::string name = path + ".damaged";
  if (n >= 2) {
    name += '.';
    name += std::to_string(n);
  }
  return name;
}

}  // namespace

std::string aside_name(const std::string& path) {
  struct stat info {};
  const bool there = ::lstat(path.c_str(), &info) == 0;
  for (unsigned n = 1;; ++n) {
    const std::string name = candidate(path, n);
    if (!platform::path_exists(name) || (there && keeps(path, info, name))) return name;
  }
}

platform::Status keep_aside(const std::string& path, std::string* kept_as) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return platform::Status::error(errno, "look at " + path);
  for (unsigned n = 1;; ++n) {
    const std::string name = candidate(path, n);
    if (keeps(path, info, name)) {
      *kept_as = name;
      return platform::Status::ok();
    }
    if (platform::path_exists(name)) continue;
    if (::link(path.c_str(), name.c_str()) == 0) {
      *kept_as = name;
      return platform::Status::ok();
    }
    if (errno == EEXIST) continue;
    // No second names on this file system: a copy, which keeps the bytes as well.
    if (errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP || errno == EMLINK) {
      platform::Status copied = platform::copy_file(path, name);
      if (copied) *kept_as = name;
      if (copied || copied.error_number() != EEXIST) return copied;
      continue;
    }
    return platform::Status::error(errno, "link " + path + " to " + name);
  }
}

platform::Status move_aside(const std::string& path, std::string* moved_as) {
  *moved_as = aside_name(path);
  if (platform::path_exists(*moved_as)) {
    return ::unlink(path.c_str()) == 0 ? platform::Status::ok() : platform::Status::error(errno, "remove " + path);
  }
  return platform::move_file(path, *moved_as);
}

}  // namespace zavik::repair
