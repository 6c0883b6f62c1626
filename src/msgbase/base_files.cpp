// The files of each kind of base, and how they are found on the disk.
#include "msgbase/base_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "msgbase/msgbase.h"
#include "platform/file.h"
#include "platform/file_ops.h"

namespace zavik::msgbase {

namespace {

struct FileSpec {
  FileRole role;
  const char* extension;  // lower case, with its dot
};

// The files of a base that keeps its messages in files beside each other, in the order
// of a replacement; the lastread file last.
struct FilesKind {
  uint16_t area_type;
  std::vector<FileSpec> message_files;
  FileSpec lastread;
  LastreadLayout lastread_layout;
};

const std::vector<FilesKind>& files_kinds() {
  static const std::vector<FilesKind> kinds = {
      // P.sql: one message id per user.
      {AREA_SQUISH,
       {{FileRole::data, ".sqd"}, {FileRole::index, ".sqi"}},
       {FileRole::lastread, ".sql"},
       {4, {{0, 4}}, 0}},
      // P.jlr: user name CRC, user id, last read and highest read number; a removed
      // user's record has 0xFFFFFFFF as CRC and id.
      {AREA_JAM,
       {{FileRole::data, ".jhr"}, {FileRole::text, ".jdt"}, {FileRole::index, ".jdx"}},
       {FileRole::lastread, ".jlr"},
       {16, {{8, 4}, {12, 4}}, 8}},
  };
  return kinds;
}

const FilesKind* files_kind(uint16_t area_type) {
  for (const FilesKind& kind : files_kinds()) {
    if (kind.area_type == area_type) return &kind;
  }
  return nullptr;
}

constexpr const char* kFolderLastread = "lastread";
// "lastread": one 16-bit message number per user.
const LastreadLayout kFolderLastreadLayout{2, {{0, 2}}, 0};
constexpr const char* kPackedCopyName = "tempbase";

std::string upper(const char* extension) {
  std::string text(extension);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

// The name under which something stands for `path` + extension when only that file is
// asked for: lower case, then upper case; empty when neither is taken.
std::string taken_spelling(const std::string& path, const char* extension) {
  std::string lower_name = path + extension;
  if (platform::path_exists(lower_name)) return lower_name;
  std::string upper_name = path + upper(extension);
  return platform::path_exists(upper_name) ? upper_name : "";
}

// Two spellings of one name, as a file system that ignores case gives them: one file
// with a single link. Two hard links are two names that a replacement would part.
bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino && first.st_nlink == 1;
}

// The file of `path` + extension: lower case, then upper case. Both there: `clash` names
// the upper-case one (unless it is already set).
BaseFile find_file(const std::string& path, const FileSpec& spec, std::string* clash) {
  const std::string lower_name = path + spec.extension;
  const std::string upper_name = path + upper(spec.extension);
  struct stat lower {};
  struct stat upper_info {};
  const bool lower_there = ::lstat(lower_name.c_str(), &lower) == 0;
  const bool upper_there = ::lstat(upper_name.c_str(), &upper_info) == 0;
  if (lower_there && upper_there && clash->empty() && !same_file(lower_name, upper_name)) *clash = upper_name;
  const auto found = [&](const std::string& name, const struct stat& info) {
    BaseFile file{spec.role, name, true, S_ISREG(info.st_mode), S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0};
    if (file.regular) {
      file.stamp = platform::stamp_of(info);
      file.room = uint64_t(info.st_blocks) * 512;
    }
    return file;
  };
  if (!lower_there && upper_there) return found(upper_name, upper_info);
  if (!lower_there) return {spec.role, lower_name, false, false, 0};
  return found(lower_name, lower);
}

// The name "lastread" in any case ("LASTREAD", "LastRead").
bool lastread_name(std::string_view name) {
  const std::string_view wanted = kFolderLastread;
  return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
         });
}

// How well a spelling of the folder's lastread file is liked: "lastread", then
// "LASTREAD", then any other.
int rank(const std::string& name) { return name == kFolderLastread ? 0 : name == "LASTREAD" ? 1 : 2; }

// The folder area at `path`, listed once: its lastread file (every entry whose name is
// "lastread" in some case, links and folders too: one is the lastread file; two are a
// clash, since only one of them could be renumbered) and the names a pack may touch. A
// folder that cannot be listed is asked for the two usual spellings of its lastread
// file alone.
void list_folder(const std::string& path, BaseFile* lastread, std::vector<BaseFiles::FolderName>* touched,
                 bool* listed, std::string* clash) {
  std::vector<std::string> names;
  touched->clear();
  const std::string where = path.empty() ? "." : path;
  bool error = true;
  if (DIR* folder = ::opendir(where.c_str()); folder != nullptr) {
    std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (entry == nullptr) {
        error = errno != 0;
        break;
      }
      const std::string_view name = entry->d_name;
      if (lastread_name(name)) names.emplace_back(name);
      if (name[0] == '.' || !(is_message_file_name(std::string(name)) || name == kFolderLastreadTemp)) continue;
      // The entry's type from the folder itself where the file system gives it.
      bool regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        regular = ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
      }
      touched->push_back({std::string(name), regular, uint64_t(entry->d_ino)});
    }
  }
  *listed = !error;
  if (error) {
    names.clear();
    touched->clear();
    for (const char* name : {kFolderLastread, "LASTREAD"}) {
      if (platform::path_exists(platform::join_path(path, name))) names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
  });
  if (names.empty()) {
    *lastread = {FileRole::lastread, platform::join_path(path, kFolderLastread), false};
    return;
  }
  const std::string found = platform::join_path(path, names[0]);
  if (names.size() > 1 && !same_file(found, platform::join_path(path, names[1]))) {
    *clash = platform::join_path(path, names[1]);
  }
  *lastread = {FileRole::lastread, found, true};
}

}  // namespace

BaseFiles BaseFiles::find(uint16_t area_type, const std::string& path) {
  BaseFiles files;
  files.base_path_ = path;
  if (is_folder_type(area_type)) {
    files.folder_ = true;
    const bool present = platform::path_exists(path);
    files.files_.push_back({FileRole::data, path, present});
    if (present || path.empty()) {
      list_folder(path, &files.lastread_, &files.folder_names_, &files.listed_, &files.clash_);
    } else {
      // Nothing to list and no lastread file in a folder that is not there (the packed
      // copy's, mostly).
      files.lastread_ = {FileRole::lastread, platform::join_path(path, kFolderLastread), false};
    }
    files.lastread_layout_ = kFolderLastreadLayout;
    return files;
  }
  const FilesKind* kind = files_kind(area_type);
  if (kind == nullptr) return files;
  for (const FileSpec& spec : kind->message_files) files.files_.push_back(find_file(path, spec, &files.clash_));
  files.lastread_ = find_file(path, kind->lastread, &files.clash_);
  files.lastread_layout_ = kind->lastread_layout;
  return files;
}

std::string data_file_path(uint16_t area_type, const std::string& path) {
  if (is_folder_type(area_type)) return path;
  const FilesKind* kind = files_kind(area_type);
  if (kind == nullptr) return "";
  const char* extension = kind->message_files.front().extension;
  std::string taken = taken_spelling(path, extension);
  return taken.empty() ? path + extension : taken;
}

bool any_name_taken(uint16_t area_type, const std::string& path) {
  // A folder's lastread file is in the folder: nothing stands there without it.
  if (is_folder_type(area_type)) return platform::path_exists(path);
  const FilesKind* kind = files_kind(area_type);
  if (kind == nullptr) return false;
  const auto taken = [&](const FileSpec& spec) { return !taken_spelling(path, spec.extension).empty(); };
  return std::any_of(kind->message_files.begin(), kind->message_files.end(), taken) || taken(kind->lastread);
}

std::vector<std::string> file_extensions(uint16_t area_type) {
  std::vector<std::string> extensions;
  if (const FilesKind* kind = files_kind(area_type); kind != nullptr) {
    for (const FileSpec& spec : kind->message_files) extensions.emplace_back(spec.extension);
    extensions.emplace_back(kind->lastread.extension);
  }
  return extensions;
}

const BaseFile& BaseFiles::file(FileRole role) const {
  static const BaseFile kNone{};
  if (role == FileRole::lastread) return lastread_;
  for (const BaseFile& file : files_) {
    if (file.role == role) return file;
  }
  return kNone;
}

bool BaseFiles::base_present() const {
  if (!known()) return false;
  return folder_ ? platform::is_folder(data().path) : platform::is_regular_file(data().path);
}

bool BaseFiles::any_present() const {
  for (const BaseFile& file : files_) {
    if (platform::path_exists(file.path)) return true;
  }
  return false;
}

std::string BaseFiles::name_in_the_way() const {
  for (const BaseFile& file : files_) {
    if (!platform::path_exists(file.path)) continue;
    if (folder_ ? !platform::is_folder(file.path) : !platform::is_regular_file(file.path)) return file.path;
  }
  return "";
}

bool lastread_kept_as_it_is(const BaseFiles& files) {
  const BaseFile& lastread = files.lastread();
  const size_t record = files.lastread_record_size();
  if (!lastread.present) return true;
  if (record == 0) return false;
  // A regular file as the lookup found it: its size is known, whether it opens is asked.
  if (lastread.regular) return lastread.size % record == 0 && ::access(lastread.path.c_str(), R_OK) == 0;
  platform::File file;
  struct stat info {};
  if (!platform::File::open_read(lastread.path, &file) || ::fstat(file.fd(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && uint64_t(info.st_size) % record == 0;
}

std::string packed_copy_path(const std::string& directory, unsigned slot) {
  std::string path = directory + kPackedCopyName;
  if (slot != 0) path += std::to_string(slot);
  return path;
}

AreaFiles find_area_files(uint16_t area_type, const std::string& path, const std::string& directory, unsigned slot) {
  AreaFiles files{BaseFiles::find(area_type, path), BaseFiles::find(area_type, packed_copy_path(directory, slot)),
                  ""};
  files.lastread_temp = files.area.is_folder() ? platform::join_path(path, kFolderLastreadTemp)
                                               : files.packed.lastread().path;
  return files;
}

bool known_area_type(uint16_t area_type) { return is_folder_type(area_type) || files_kind(area_type) != nullptr; }

bool is_folder_type(uint16_t area_type) { return area_type == AREA_MSGDIR || area_type == (AREA_MSGDIR | AREA_ECHO); }

bool same_kind(uint16_t a, uint16_t b) {
  return known_area_type(a) && known_area_type(b) && (a == b || (is_folder_type(a) && is_folder_type(b)));
}

}  // namespace zavik::msgbase
