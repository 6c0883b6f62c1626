// Fuzz target: arbitrary bytes read as an area list to its end. The first byte chooses
// the source (even: the control file, odd: the tosser configuration); the rest is the
// file. Every area yielded must be whole: its paths built from its own fields, its type
// one the library knows, and nothing in it that the source cannot give.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "arealist/area_list.h"
#include "platform/text_out.h"

namespace {

using zavik::arealist::AreaEntry;
using zavik::arealist::ListResult;

void require(bool condition) {
  if (!condition) std::abort();
}

bool has_white_space(std::string_view field) { return field.find_first_of(" \t\n") != std::string_view::npos; }

void check_entry(const AreaEntry& entry, bool control, bool use_highwater_msg) {
  require(entry.full_path == entry.directory + entry.base_name);
  require(entry.temp_base_path() == entry.directory + "tempbase");
  require(entry.full_path.find('\0') == std::string::npos);
  uint16_t folder = use_highwater_msg ? 0x81 : zavik::msgbase::AREA_MSGDIR;
  require(entry.library_type == folder || entry.library_type == zavik::msgbase::AREA_SQUISH);
  if (control) {
    require(!entry.type_word.empty() && !entry.directory.empty() && !entry.base_name.empty());
    require(!has_white_space(entry.type_word) && !has_white_space(entry.directory) &&
            !has_white_space(entry.base_name));
  } else {
    require(entry.type_word == "Squish" && entry.library_type == zavik::msgbase::AREA_SQUISH);
    // The path is one token: no blank, and no line feed, since a "-$d" token followed it.
    require(entry.full_path.find_first_of(" \n") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool control = (data[0] & 1) == 0;
  bool use_highwater_msg = (data[0] & 2) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  zavik::arealist::AreaList list;
  zavik::arealist::open_area_list_from_bytes(control, bytes, &list);
  zavik::msgbase::LibrarySettings settings{};
  ListResult zone = zavik::arealist::read_zone(list, &settings);
  if (zone.kind != ListResult::ok) {
    require(!control || zone.kind == ListResult::fatal);  // only the tosser configuration lacks a zone
    require(zone.kind != ListResult::fatal || (zone.message.front() == ' ' && zone.message.back() == '\n'));
    return 0;
  }
  require(control || settings.default_zone != 0);

  zavik::platform::StringOut console;
  AreaEntry entry;
  // Each area consumes at least one field or line, so the list ends within `size` calls.
  for (size_t calls = 0; calls <= size; ++calls) {
    ListResult next = zavik::arealist::next_area(list, use_highwater_msg, &entry, console);
    if (next.kind == ListResult::end_of_list) return 0;
    if (next.kind == ListResult::fatal) {
      require(!next.message.empty() && next.message.front() == ' ' && next.message.back() == '\n');
      return 0;
    }
    require(next.kind == ListResult::ok);
    check_entry(entry, control, use_highwater_msg);
  }
  std::abort();  // the list never ended
}
