// Opening the area list, and the completing of each entry that either source yields.
#include "arealist/area_list.h"

#include <utility>

#include "arealist/area_list_reader.h"
#include "arealist/text_fields.h"
#include "platform/text_file.h"

namespace zavik::arealist {

// Turns the text of a list file into a reader for its format, then passes zone and area requests
// to that reader and completes each area it yields. The reader lives in the list and keeps the
// parse position between calls. Opening therefore comes first, then the optional choice of areas,
// the zone, and the areas one by one.
AreaList::AreaList() = default;
AreaList::AreaList(AreaList&&) noexcept = default;
AreaList& AreaList::operator=(AreaList&&) noexcept = default;
// Defaulted here, where the reader's type is complete, because the unique_ptr must be able to
// delete it.
AreaList::~AreaList() = default;

namespace {

void open_from_text(bool use_control_file, std::string text, AreaList* list) {
  if (use_control_file) {
    list->reader = make_control_file_reader(std::move(text));
    list->file_name = kControlFileName;
  } else {
    list->reader = make_tosser_config_reader(std::move(text));
    list->file_name = kTosserConfigName;
  }
}

ListResult not_open() { return {ListResult::fatal, " The area list is not open.\n"}; }

}  // namespace

bool open_area_list(bool use_control_file, AreaList* list) {
  std::string text;
  // On failure the list is left untouched, with any reader it already had.
  if (!platform::read_text_file(use_control_file ? kControlFileName : kTosserConfigName, &text)) return false;
  open_from_text(use_control_file, std::move(text), list);
  return true;
}

void open_area_list_from_bytes(bool use_control_file, std::string_view bytes, AreaList* list) {
  open_from_text(use_control_file, platform::text_from_bytes(bytes), list);
}

ListResult read_zone(AreaList& list, msgbase::LibrarySettings* settings) {
  if (!list.reader) return not_open();
  return list.reader->read_zone(settings);
}

// The masks are kept in the reader, so a choice made before opening is dropped, and opening again
// loses it.
void select_areas(AreaList& list, AreaMasks* masks) {
  if (list.reader) list.reader->select_by(masks);
}

AreaEntry entry_at(const std::string& path, uint16_t area_type) {
  AreaEntry entry;
  entry.library_type = area_type;
  std::string name = path;
  if (msgbase::is_folder_type(area_type)) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    entry.type_word = "*.msg";
  } else {
    entry.type_word = area_type == msgbase::AREA_JAM ? "Jam" : "Squish";
  }
  // Trailing slashes had to go first: folder "mail/net/" becomes "mail/net", which splits into
  // "mail/" and "net", and the slash is then put back.
  const size_t name_at = name.rfind('/') + 1;  // 0 without a slash
  entry.directory = name.substr(0, name_at);
  entry.base_name = name.substr(name_at);
  if (msgbase::is_folder_type(area_type)) entry.base_name += "/";
  entry.full_path = entry.directory + entry.base_name;
  return entry;
}

ListResult next_area(AreaList& list, bool use_highwater_msg, AreaEntry* entry, platform::TextOut& console) {
  *entry = AreaEntry{};  // nothing is left over from the last area; purge_days is 365
  if (!list.reader) return not_open();
  ListResult result = list.reader->next_area(entry, console);
  if (result.kind != ListResult::ok) return result;

  // No separator is added, so the directory must bring its own.
  entry->full_path = entry->directory + entry->base_name;
  // Every other type word keeps the reader's type: Squish, unless the reader knows better.
  if (equals_ignoring_case(entry->type_word, "*.msg")) {
    entry->library_type =
        use_highwater_msg ? uint16_t(msgbase::AREA_MSGDIR | msgbase::AREA_ECHO) : msgbase::AREA_MSGDIR;
  }
  return result;
}

}  // namespace zavik::arealist
