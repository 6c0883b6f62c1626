// Attributes and flushing of the files that take an old file's place.
#include "finish/durable_files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/background_release.h"
#include "platform/file.h"
#include "platform/file_ops.h"

namespace zavik::finish {

platform::Status adopt_attributes(int fd, const struct stat& old) {
  // What the new file has already is not changed again (a change is written to the disk).
  struct stat now {};
  const bool known = ::fstat(fd, &now) == 0;
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a regular
  // file's 0100644 becomes 0644.
  const mode_t wanted = old.st_mode & 07777;
  if (known && now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == wanted) {
    return platform::Status::ok();
  }
  // Owner and group first: a change of owner may clear the set-id bits.
  if (!known || now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    // A refused fchown changes neither id, so the group is tried again alone; uid_t(-1) leaves the
    // owner as it is.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      (void)!::fchown(fd, uid_t(-1), old.st_gid);  // at least the group, when we belong to it
    }
  }
  if (::fchmod(fd, wanted) == 0) return platform::Status::ok();
  // Kept now because the fstat below may overwrite errno, and the caller should see why chmod
  // failed.
  const int error = errno;
  // Some file systems (FAT) refuse chmod but show every file with the same bits.
  if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) == wanted) return platform::Status::ok();
  return platform::Status::error(error, "chmod");
}

// The attributes go on before the sync, so that the one flush covers them as well as the contents.
// A read-only descriptor is enough for fchown, fchmod and fsync.
platform::Status prepare_file(const std::string& path, const struct stat* old) {
  platform::File file;
  if (platform::Status opened = platform::File::open_read(path, &file); !opened) return opened;
  if (old != nullptr) {
    if (platform::Status adopted = adopt_attributes(file.fd(), *old); !adopted) {
      return platform::Status::error(adopted.error_number(), "chmod " + path);
    }
  }
  return file.sync();
}

platform::Status give_attributes(const std::string& path, const struct stat& old) {
  // Most new files have them already: one look, and nothing opened.
  struct stat now {};
  // lstat does not follow a link, so a symbolic link is not taken for the file it points to and
  // goes on to the open below.
  if (::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_uid == old.st_uid &&
      now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777)) {
    return platform::Status::ok();
  }
  platform::File file;
  if (platform::Status opened = platform::File::open_read(path, &file); !opened) return opened;
  if (platform::Status adopted = adopt_attributes(file.fd(), old); !adopted) {
    return platform::Status::error(adopted.error_number(), "chmod " + path);
  }
  return file.close();
}

// A rename is durable only once its folder is flushed. put_files_in_place calls this between the
// renames and the removal of the journal, so the journal does not go while a crash could still
// undo a rename.
platform::Status sync_folder(const std::string& folder) {
  const std::string where = folder.empty() ? "." : folder;
  int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::Status::error(errno, "open " + where);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) return platform::Status::error(error, "sync " + where);
  return platform::Status::ok();
}

platform::Status sync_file_system(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Status::error(errno, "open " + path);
  const int result = ::syncfs(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) return platform::Status::error(error, "sync " + path);
  return platform::Status::ok();
}

// Places on devices 5, 5 and 9 give two flushes. The first failure returns at once, leaving later
// places unflushed.
platform::Status sync_file_systems(const std::vector<std::string>& places) {
  std::vector<platform::FileId> done;
  for (const std::string& place : places) {
    platform::FileId id;
    if (!platform::file_id(place, &id)) return platform::Status::error(errno, "sync " + place);
    bool seen = false;
    for (const platform::FileId& other : done) seen = seen || other.device == id.device;
    if (seen) continue;
    if (platform::Status synced = sync_file_system(place.empty() ? "." : place); !synced) return synced;
    done.push_back(id);
  }
  return platform::Status::ok();
}

FileSystemFlushes::~FileSystemFlushes() {
  for (const Watched& watched : watched_) ::close(watched.fd);
}

const FileSystemFlushes::Watched* FileSystemFlushes::watched(const std::string& place) {
  platform::FileId id;
  if (!platform::file_id(place, &id)) return nullptr;
  return watched(place, id.device);
}

// Finds the device's entry or opens one. The pointer leads into watched_, and a later push_back
// may move the entries, so use it before the next lookup. Null means that the open failed.
const FileSystemFlushes::Watched* FileSystemFlushes::watched(const std::string& place, uint64_t device) {
  for (const Watched& watched : watched_) {
    if (watched.device == device) return &watched;
  }
  const std::string where = place.empty() ? "." : place;
  const int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The path stays that of the first place seen on the device, so a later flush error names it
  // even when another place was asked for.
  watched_.push_back({device, fd, where});
  return &watched_.back();
}

void FileSystemFlushes::watch(const std::string& place) {
  // Most areas lie in the folder the one before did.
  if (!watched_.empty() && place == last_watched_) return;
  // A failure is not remembered, so the next call with the same place tries again.
  if (watched(place) != nullptr) last_watched_ = place;
}

void FileSystemFlushes::watch(const std::string& place, uint64_t device) { (void)watched(place, device); }

// All places are looked up before the first flush: if one cannot be, nothing is flushed.
platform::Status FileSystemFlushes::sync(const std::vector<std::string>& places) {
  Targets found;
  if (platform::Status looked = targets(places, &found); !looked) return looked;
  return flush(found);
}

// Adds to `found` without clearing it, skipping devices already there. The three vectors grow
// together, so one index serves all of them.
platform::Status FileSystemFlushes::targets(const std::vector<std::string>& places, Targets* found) {
  for (const std::string& place : places) {
    const Watched* through = watched(place);
    if (through == nullptr) return platform::Status::error(errno, "sync " + place);
    bool seen = false;
    for (uint64_t device : found->devices) seen = seen || device == through->device;
    if (seen) continue;
    found->devices.push_back(through->device);
    found->fds.push_back(through->fd);
    found->paths.push_back(through->path);
  }
  return platform::Status::ok();
}

// Static and working from copied descriptors, so it does not touch watched_, which the run may be
// extending meanwhile. The FileSystemFlushes object must outlive the call, since its destructor
// closes these descriptors.
platform::Status FileSystemFlushes::flush(const Targets& targets) {
  for (size_t i = 0; i < targets.fds.size(); ++i) {
    if (::syncfs(targets.fds[i]) != 0) return platform::Status::error(errno, "sync " + targets.paths[i]);
  }
  return platform::Status::ok();
}

// The caller learns nothing of the outcome; a name that does not exist is simply passed over, so
// discard_temp_base can list files that may never have been made.
void remove_own_file(const std::string& path) {
  if (platform::is_regular_file(path)) platform::remove_name(path.c_str());
}

}  // namespace zavik::finish
