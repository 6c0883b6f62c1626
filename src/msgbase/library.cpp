// The library as a whole: its settings, the opening of areas of every kind, and the
// renumbering of a header's links, which knows the header layout of every kind. It is the
// one file of the shared part that includes a kind's folder.
#include <new>

#include "msgbase/area_factory.h"
#include "msgbase/folder/folder_header.h"
#include "msgbase/le_bytes.h"
#include "msgbase/msgbase.h"
#include "msgbase/reply_links.h"
#include "msgbase/squish/squish_layout.h"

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

bool renumber_header_links(MessageHeader* header, const NumberMap& map) {
  if (header->has_jam_header) return false;
  uint8_t* bytes = header->bytes.data();
  store32(bytes + squish::kReplyTo, renumbered_link(map, load32(bytes + squish::kReplyTo)));
  renumber_link_slots(map, bytes + squish::kReplies, squish::kReplySlots);
  if (!header->has_folder_header) return true;
  uint8_t* folder_bytes = header->folder_header.data();
  for (size_t field : {folder::kReplyTo, folder::kNextReply}) {
    store16(folder_bytes + field, renumbered_link16(map, load16(folder_bytes + field)));
  }
  return true;
}

}  // namespace zavik::msgbase
