// The whole-or-nothing check before an area is replaced: every file that the
// replacement deletes or overwrites can be, and the packed copy is complete. An area that
// fails it is left exactly as it was.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "finish/area_files.h"
#include "finish/finish.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

ReplaceCheck refuse(std::string path, std::string reason) { return {false, std::move(path), std::move(reason)}; }

// Empty when the file can be deleted or overwritten (or, unless `required`, is missing);
// otherwise why not. `stamp`, when given, gets the stamp of a file that is there.
std::string file_blocker(const std::string& path, bool required, platform::FileStamp* stamp = nullptr) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return required ? "missing" : "";
    return std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if ((info.st_mode & S_IWUSR) == 0) return "read-only";
  if (stamp != nullptr) *stamp = platform::stamp_of(info);
  return "";
}

// Empty when files can be removed from and put into the folder (a link to a folder is
// the folder); otherwise why not.
std::string folder_blocker(const std::string& path) {
  const std::string where = path.empty() ? "." : path;
  struct stat info {};
  if (::stat(where.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if ((info.st_mode & S_IWUSR) == 0 || ::access(where.c_str(), W_OK | X_OK) != 0) return "folder not writable";
  return "";
}

// Empty when the packed copy's file is there; otherwise why not.
std::string packed_file_blocker(const std::string& path) {
  if (platform::is_regular_file(path)) return "";
  return platform::path_exists(path) ? "not a regular file" : "missing";
}

ReplaceCheck check_files(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, bool with_packed_copy) {
  const LastreadFiles lastread = lastread_files(files);
  if (std::string why = folder_blocker(entry.directory); !why.empty()) {
    return refuse(entry.directory.empty() ? "." : entry.directory, why);
  }
  // The data file must be there; the others only when they exist.
  for (const msgbase::BaseFile& file : files.area.message_files()) {
    const bool required = file.role == msgbase::FileRole::data;
    if (std::string why = file_blocker(file.path, required); !why.empty()) return refuse(file.path, why);
  }
  if (std::string why = file_blocker(lastread.path, false); !why.empty()) return refuse(lastread.path, why);
  for (const msgbase::BaseFile& file : files.packed.message_files()) {
    if (!with_packed_copy) break;
    if (std::string why = packed_file_blocker(file.path); !why.empty()) return refuse(file.path, why);
  }
  if (platform::path_exists(lastread.temp_path) && !platform::is_regular_file(lastread.temp_path)) {
    return refuse(lastread.temp_path, "not a regular file");
  }
  return {};
}

// The area folder, its lastread file and every entry of it that a replacement deletes,
// renames or writes (its message files and "lastread.tmp"), links and folders included.
// `stamps`, when given, gets the stamps of the message files. `files_writable`: the
// message files that the listing found regular are known to pass already.
ReplaceCheck check_area_folder(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                               FolderStamps* stamps = nullptr, bool files_writable = false) {
  const std::string& area = entry.full_path;
  if (std::string why = folder_blocker(area); !why.empty()) return refuse(area, why);
  const std::string& lastread = files.area.lastread().path;
  if (std::string why = file_blocker(lastread, false); !why.empty()) return refuse(lastread, why);
  if (!files.area.listed()) return refuse(area, "cannot be listed");
  const std::vector<msgbase::BaseFiles::FolderName>& names = files.area.folder_names();
  if (stamps != nullptr) stamps->assign(names.size(), {});
  for (size_t i = 0; i < names.size(); ++i) {
    if (!is_purged_name(names[i].name)) continue;
    if (files_writable && names[i].regular && is_message_file_name(names[i].name)) continue;
    const std::string path = platform::join_path(area, names[i].name);
    platform::FileStamp stamp;
    if (std::string why = file_blocker(path, false, &stamp); !why.empty()) return refuse(path, why);
    if (stamps != nullptr) (*stamps)[i] = stamp;
  }
  return {};
}

ReplaceCheck check_folder(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files) {
  const std::string& area = entry.full_path;
  const std::string temp = entry.temp_base_path();
  if (std::string why = folder_blocker(area); !why.empty()) return refuse(area, why);
  if (!platform::is_folder(temp)) return refuse(temp, platform::path_exists(temp) ? "not a folder" : "missing");
  if (ReplaceCheck area_check = check_area_folder(entry, files); !area_check.ok) return area_check;

  // The packed copy's files are moved in without replacing anything: no name may be taken
  // by a file that the purge leaves.
  std::vector<std::string> names;
  if (platform::Status listed = platform::list_ordinary_files(temp, &names); !listed) {
    return refuse(temp, listed.message());
  }
  for (const std::string& name : names) {
    const std::string path = platform::join_path(area, name);
    if (!is_purged_name(name) && platform::path_exists(path)) return refuse(path, "name taken");
  }
  return {};
}

}  // namespace

ReplaceCheck check_replaceable(const arealist::AreaEntry& entry) { return check_replaceable(entry, area_files(entry)); }

ReplaceCheck check_replaceable(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files) {
  return is_folder_area(entry) ? check_folder(entry, files) : check_files(entry, files, true);
}

ReplaceCheck check_area_alone(const arealist::AreaEntry& entry) {
  const msgbase::AreaFiles files = area_files(entry);
  return is_folder_area(entry) ? check_area_folder(entry, files) : check_files(entry, files, false);
}

ReplaceCheck check_in_place(const arealist::AreaEntry& entry) { return check_in_place(entry, area_files(entry)); }

ReplaceCheck check_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files) {
  return check_area_folder(entry, files);
}

ReplaceCheck check_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, FolderStamps* stamps) {
  return check_area_folder(entry, files, stamps);
}

void leave_unchanged(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, bool in_place,
                     platform::TextOut& console, bool files_writable) {
  const ReplaceCheck check =
      in_place ? check_area_folder(entry, files, nullptr, files_writable) : check_files(entry, files, false);
  if (!check.ok) console.write(left_unpacked_text(entry, check));
}

std::string left_unpacked_text(const arealist::AreaEntry& entry, const ReplaceCheck& check) {
  return "\n Can't replace " + check.blocking_path + " (" + check.reason + "); area " + entry.full_path +
         " left unpacked.\n";
}

}  // namespace zavik::finish
