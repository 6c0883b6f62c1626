// DOS-like file operations on POSIX.
#include "platform/file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include "platform/background_release.h"
#include "platform/file.h"

namespace zavik::platform {

namespace {

// Checks, renames, copies, deletes and lists files through POSIX calls, keeping no state between
// calls. Yes-or-no questions answer with a bool, while changes and listings return a Status built
// from errno. Moving tries a rename that cannot replace the target, and only when the two names
// lie on different file systems does it copy into a newly created file and then remove the source.
// Type checks go through lstat, so a symbolic link counts as a link and not as what it points to.
bool lstat_path(const std::string& path, struct stat* info) { return ::lstat(path.c_str(), info) == 0; }

// Renames without ever replacing: renameat2 with RENAME_NOREPLACE, or where the file
// system lacks it, a hard link and the removal of the old name.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors mean that the call or its flag is unsupported. Others, such as EEXIST or
  // EXDEV, are real answers and go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // link fails with EEXIST when the new name is taken, so this way does not replace a file either.
  if (::link(from, to) != 0) return -1;
  if (::unlink(from) != 0) {
    // The second unlink may overwrite errno, and move_file builds its Status from it, so the first
    // error is kept and put back.
    int error = errno;
    ::unlink(to);
    errno = error;
    return -1;
  }
  return 0;
}

Status copy_bytes(int from, int to, const std::string& what) {
  // copy_file_range where the kernel and file systems allow it, else read and write.
  for (;;) {
    // Null offsets make the call use and advance both descriptors' own positions. The read and
    // write loop below can therefore take over where this one stopped, without repeating or
    // skipping bytes.
    ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
    if (copied == 0) return Status::ok();
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return Status::error(errno, what);
  }
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    ssize_t got = ::read(from, buffer.get(), 1 << 16);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::error(errno, what);
    if (got == 0) return Status::ok();
    // One write may take only part of the block: if 40000 of 65536 bytes go out, the next write
    // starts at 40000 with 25536 left.
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = ::write(to, buffer.get() + done, size_t(got - done));
      if (put < 0 && (errno == EINTR || retry_after_release(errno))) continue;
      // A write that takes nothing sets no errno, so it is reported as ENOSPC; trying again could
      // loop forever.
      if (put <= 0) return Status::error(put < 0 ? errno : ENOSPC, what);
      done += put;
    }
  }
}

}  // namespace

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return lstat_path(path, &info) && S_ISREG(info.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return lstat_path(path, &info) && S_ISDIR(info.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return lstat_path(path, &info);
}

bool same_file_system(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

bool file_id(const std::string& path, FileId* id) {
  struct stat info {};
  // stat fails on an empty string, so the current folder has to be named as ".".
  if (::stat(path.empty() ? "." : path.c_str(), &info) != 0) return false;
  *id = {uint64_t(info.st_dev), uint64_t(info.st_ino)};
  return true;
}

FileStamp stamp_of(const struct stat& info) {
  return {true,
          uint64_t(info.st_dev),
          uint64_t(info.st_ino),
          uint64_t(info.st_size),
          int64_t(info.st_mtim.tv_sec),
          uint32_t(info.st_mtim.tv_nsec)};
}

FileStamp file_stamp(const std::string& path) {
  struct stat info {};
  if (!lstat_path(path, &info) || !S_ISREG(info.st_mode)) return {};
  return stamp_of(info);
}

bool free_room(const std::string& path, uint64_t* bytes) {
  struct statvfs info {};
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000 bytes.
  if (::statvfs(path.empty() ? "." : path.c_str(), &info) != 0) return false;
  *bytes = uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
  return true;
}

bool is_read_only(const std::string& path) {
  struct stat info {};
  return lstat_path(path, &info) && (info.st_mode & S_IWUSR) == 0;
}

Status delete_file(const std::string& path) {
  struct stat info {};
  if (!lstat_path(path, &info)) return Status::error(errno, "delete " + path);
  if (!S_ISREG(info.st_mode)) return Status::error(EPERM, "delete " + path + " (not a regular file)");
  // Removing a name needs write permission on the folder, not on the file, so the system would not
  // refuse this by itself.
  if ((info.st_mode & S_IWUSR) == 0) return Status::error(EACCES, "delete " + path + " (read-only)");
  if (remove_name(path.c_str()) != 0) return Status::error(errno, "delete " + path);
  return Status::ok();
}

Status move_file(const std::string& from, const std::string& to) {
  if (rename_no_replace(from.c_str(), to.c_str()) != 0) {
    return Status::error(errno, "rename " + from + " to " + to);
  }
  return Status::ok();
}

Status replace_file(const std::string& from, const std::string& to) {
  if (replace_name(from.c_str(), to.c_str()) != 0) return Status::error(errno, "rename " + from + " to " + to);
  return Status::ok();
}

Status copy_file(const std::string& from, const std::string& to) {
  const std::string what = "copy " + from + " to " + to;
  File source;
  if (Status opened = File::open_read(from, &source); !opened) return Status::error(opened.error_number(), what);
  struct stat info {};
  if (::fstat(source.fd(), &info) != 0) return Status::error(errno, what);
  if (!S_ISREG(info.st_mode)) return Status::error(EINVAL, what + " (not a regular file)");

  File target;
  // If creation fails, the function returns before the cleanup below, so a file already standing
  // at the target is never unlinked.
  if (Status created = File::create_new(to, 0600, &target); !created) {
    return Status::error(created.error_number(), what);
  }
  Status result = copy_bytes(source.fd(), target.fd(), what);
  // Set on the open descriptor, the mode is not cut by the umask, and even a read-only mode does
  // not disturb this copy.
  if (result && ::fchmod(target.fd(), info.st_mode & 07777) != 0) result = Status::error(errno, what);
  // The times come after the last write, which would otherwise set a new modification time.
  if (result) {
    timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(target.fd(), times) != 0) result = Status::error(errno, what);
  }
  if (result) {
    if (Status closed = target.close(); !closed) result = Status::error(closed.error_number(), what);
  }
  if (!result) {
    target.close();
    ::unlink(to.c_str());  // no partial target
  }
  return result;
}

Status move_or_copy_file(const std::string& from, const std::string& to) {
  Status moved = move_file(from, to);
  // Success and every error but EXDEV end here; an existing target is thus reported and not copied
  // over.
  if (moved || moved.error_number() != EXDEV) return moved;
  if (Status copied = copy_file(from, to); !copied) return copied;
  // The source goes only after a complete copy. If this unlink fails, both files remain and the
  // error is returned.
  if (::unlink(from.c_str()) != 0) return Status::error(errno, "delete " + from);
  return Status::ok();
}

Status get_mode(const std::string& path, mode_t* mode) {
  struct stat info {};
  if (!lstat_path(path, &info)) return Status::error(errno, "stat " + path);
  *mode = info.st_mode & 07777;
  return Status::ok();
}

Status set_mode(const std::string& path, mode_t mode) {
  struct stat info {};
  if (!lstat_path(path, &info)) return Status::error(errno, "chmod " + path);
  // chmod follows links and would change the file behind one.
  if (S_ISLNK(info.st_mode)) return Status::error(EPERM, "chmod " + path + " (a link)");
  if (::chmod(path.c_str(), mode & 07777) != 0) return Status::error(errno, "chmod " + path);
  return Status::ok();
}

Status make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return Status::error(errno, "make folder " + path);
  return Status::ok();
}

Status remove_folder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return Status::error(errno, "remove folder " + path);
  return Status::ok();
}

Status list_ordinary_files(const std::string& folder, std::vector<ListedFile>* files) {
  files->clear();
  const std::string where = folder.empty() ? "." : folder;
  int dir_fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Status::error(errno, "search " + where);
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    // A failed fdopendir leaves the descriptor with the caller, and closing it may change errno.
    int error = errno;
    ::close(dir_fd);
    return Status::error(error, "search " + where);
  }
  // closedir also closes dir_fd, which the stream now owns.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return Status::error(errno, "search " + where);
      break;
    }
    if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
    // The entry's type from the folder itself where the file system gives it; lstat
    // only where it does not.
    if (entry->d_type != DT_REG) {
      if (entry->d_type != DT_UNKNOWN) continue;
      struct stat info {};
      // An entry that has vanished since it was read is skipped and does not fail the listing.
      if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(info.st_mode)) continue;
    }
    files->push_back({entry->d_name, uint64_t(entry->d_ino)});
  }
  // Names compare byte by byte, so "10.msg" comes before "2.msg" and "Z" before "a".
  std::sort(files->begin(), files->end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
  return Status::ok();
}

Status list_ordinary_files(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  std::vector<ListedFile> files;
  Status listed = list_ordinary_files(folder, &files);
  // Runs after a failed listing too, so the names read before the error are handed over along with
  // it.
  for (ListedFile& file : files) names->push_back(std::move(file.name));
  return listed;
}

// With no slash, npos + 1 wraps to 0 and gives "". For "a/b" the slash is at 1, so two characters,
// "a/", are kept.
std::string folder_part(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace zavik::platform
