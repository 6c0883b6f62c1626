// Test helper: writes a list file into a temporary folder, reads it there from start to
// end as the driver does, and collects the zone, the areas, the console text and the
// result that ended the list.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "arealist/area_list.h"

namespace zavik::arealist {

// The fields of an entry that the list decides.
struct Area {
  uint32_t days = 365;
  std::string type;
  std::string directory;
  std::string base_name;
  uint16_t library_type = msgbase::AREA_SQUISH;
  uint32_t max_messages = 0;
  bool age_limit = true;
  bool operator==(const Area&) const = default;
};
void PrintTo(const Area& area, std::ostream* out);

struct ListRun {
  ListResult zone;  // what read_zone gave
  uint16_t default_zone = 0;
  std::vector<Area> areas;
  std::vector<AreaEntry> entries;  // the same areas, whole
  std::string console;
  ListResult end;  // what ended the calls of next_area (not run when read_zone failed)
};

// The bytes of a literal, NUL bytes included.
template <size_t N>
std::string bytes_of(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Writes `bytes` as "zavik.ctl" (control) or "squish.cfg" and reads it through
// open_area_list in that folder.
ListRun read_list_file(bool control, const std::string& bytes, bool use_highwater_msg = false);

// Reads an already opened list.
ListRun read_opened_list(AreaList& list, bool use_highwater_msg = false);

}  // namespace zavik::arealist
