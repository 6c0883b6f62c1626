// Which base a path names.
#include "msgbase/base_at.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"

namespace zavik::msgbase {

namespace {

bool is_folder_at(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The data file of the base of `type` at `base`, with its extension in either case.
bool base_at(uint16_t type, const std::string& base) {
  struct stat info {};
  return ::stat(BaseFiles::find(type, base).data().path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  // `tail` is in lower case; the text's end may be in any case.
  return std::equal(tail.begin(), tail.end(), text.end() - tail.size(),
                    [](char lower, char c) { return (c >= 'A' && c <= 'Z' ? c + 32 : c) == lower; });
}

}  // namespace

bool find_base_at(std::string* path, uint16_t* area_type) {
  for (uint16_t type : {AREA_SQUISH, AREA_JAM}) {
    if (*area_type != 0 && *area_type != type) continue;
    for (const std::string& extension : file_extensions(type)) {
      if (!ends_with_ignoring_case(*path, extension)) continue;
      const std::string base = path->substr(0, path->size() - extension.size());
      if (base_at(type, base)) {
        *path = base;
        *area_type = type;
        return true;
      }
    }
  }
  if (*area_type != 0) return is_folder_type(*area_type) ? is_folder_at(*path) : base_at(*area_type, *path);
  for (uint16_t type : {AREA_SQUISH, AREA_JAM}) {
    if (base_at(type, *path)) {
      *area_type = type;
      return true;
    }
  }
  if (!is_folder_at(*path)) return false;
  *area_type = AREA_MSGDIR;
  return true;
}

}  // namespace zavik::msgbase
