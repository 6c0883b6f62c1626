// DOS-like file operations, as the finishing steps rely on them:
//  - a delete that refuses a read-only file, even for root;
//  - a rename and a copy that never replace an existing file;
//  - the read-only attribute as the owner's write bit, other mode bits kept;
//  - the search of a folder's ordinary files (no dot files, links, folders, devices).
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "platform/status.h"

namespace zavik::platform {

// The file is a regular file or a folder that exists (lstat: a link is neither).
bool is_regular_file(const std::string& path);
bool is_folder(const std::string& path);
bool path_exists(const std::string& path);  // anything at all, a dangling link included

// Both paths exist (links followed) and lie on one file system.
bool same_file_system(const std::string& a, const std::string& b);

// What a path names, links followed: its file system and its number there. Two paths that
// name one folder (or file) give the same id.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// False when nothing can be found under the path ("" is the current folder).
bool file_id(const std::string& path, FileId* id);

// A file as it stands under a path (a link is not followed): which file it is, and its
// size and time of last change, so that a later look can tell whether it is still that
// file and whether anything wrote to it since. `present` is false when no regular file
// stands there.
struct FileStamp {
  bool present = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  uint32_t modified_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
  // The same file (its size and time aside).
  bool same_file(const FileStamp& other) const {
    return present && other.present && device == other.device && inode == other.inode;
  }
};
FileStamp file_stamp(const std::string& path);
// The stamp of a regular file from what lstat gave.
FileStamp stamp_of(const struct stat& info);

// The room for new data on the file system that holds `path` (what an ordinary user may
// still write: statvfs's f_bavail). False when the system cannot tell.
bool free_room(const std::string& path, uint64_t* bytes);

// Read-only means the owner may not write the file (no S_IWUSR), whatever the group and
// other bits say: exactly the files that delete_file refuses.
bool is_read_only(const std::string& path);

// Deletes a regular file; fails, changing nothing, when it is read-only or missing.
Status delete_file(const std::string& path);

// Renames; fails, changing nothing, when `to` exists.
Status move_file(const std::string& from, const std::string& to);

// Renames, over `to` where it exists (the file replaced is freed as remove_name frees it).
Status replace_file(const std::string& from, const std::string& to);

// Copies a whole regular file to a new file; fails when `to` exists. Keeps the source's
// permission bits and modification time. A failed copy leaves no partial target.
Status copy_file(const std::string& from, const std::string& to);

// Moves the file, or copies and deletes it when the two lie on different file systems.
// Never replaces an existing `to`.
Status move_or_copy_file(const std::string& from, const std::string& to);

// Permission bits (the low 12 bits of st_mode) and setting them exactly.
Status get_mode(const std::string& path, mode_t* mode);
Status set_mode(const std::string& path, mode_t mode);

// Folders.
Status make_folder(const std::string& path);  // one level, mode 0777 less umask
Status remove_folder(const std::string& path);  // fails when it is not empty

// The names of the folder's ordinary files: regular files (checked with lstat) whose
// names do not begin with ".". Sorted by name, so the order is the same on every run.
// The list is taken whole before it returns, so deleting the files does not disturb it.
Status list_ordinary_files(const std::string& folder, std::vector<std::string>* names);
// The same with each file's number on its file system, as the folder gives it.
struct ListedFile {
  std::string name;
  uint64_t inode = 0;
};
Status list_ordinary_files(const std::string& folder, std::vector<ListedFile>* files);

// The folder part of a path, with its separator ("" for a name alone: the current folder).
std::string folder_part(const std::string& path);

// Folder part of a path joined to a name: "dir/" + "name", adding no separator when
// `folder` is empty or already ends with "/".
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace zavik::platform
