// The library as a whole: its settings, and the opening of areas of every kind.
#include <new>

#include "msgbase/area_factory.h"
#include "msgbase/msgbase.h"

namespace zavik::msgbase {

int Library::library_open(const LibrarySettings& settings) {
  settings_ = settings;
  open_ = true;
  error_ = ERR_NONE;
  return 0;
}

void Library::library_close() { open_ = false; }

AreaHandle Library::area_open(const std::string& path, OpenMode mode, uint16_t area_type) {
  if (!open_ || path.empty()) {
    error_ = ERR_BAD_ARGUMENT;
    return nullptr;
  }
  try {
    return area_open(BaseFiles::find(area_type, path), mode, area_type);
  } catch (const std::bad_alloc&) {
    error_ = ERR_NOMEM;
    return nullptr;
  }
}

AreaHandle Library::area_open(const BaseFiles& files, OpenMode mode, uint16_t area_type) {
  error_ = ERR_NONE;
  if (!open_ || !files.known() || files.base_path().empty() || (mode != OPEN_EXISTING && mode != OPEN_CREATE)) {
    error_ = ERR_BAD_ARGUMENT;
    return nullptr;
  }
  // Nothing throws out of the library: memory that runs out in a path or a list is
  // told like any other.
  try {
    switch (area_type) {
      case AREA_SQUISH:
        return open_squish_area(files, mode, &error_);
      case AREA_JAM:
        return open_jam_area(files, mode, &error_);
      case AREA_MSGDIR:
        return open_folder_area(files, mode, false, settings_, &error_);
      case AREA_MSGDIR | AREA_ECHO:
        return open_folder_area(files, mode, true, settings_, &error_);
      default:
        error_ = ERR_BAD_ARGUMENT;
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    error_ = ERR_NOMEM;
    return nullptr;
  }
}

}  // namespace zavik::msgbase
