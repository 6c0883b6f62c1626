// The part of the reader common to both sources: once the list has ended or failed,
// every later call gives that result again.
#include "arealist/area_list_reader.h"

namespace zavik::arealist {

ListResult AreaListReader::read_zone(msgbase::LibrarySettings* settings) {
  if (stopped_) return *stopped_;
  ListResult result = parse_zone(settings);
  if (result.kind != ListResult::ok) stopped_ = result;
  return result;
}

ListResult AreaListReader::next_area(AreaEntry* entry, platform::TextOut& console) {
  if (stopped_) return *stopped_;
  ListResult result = parse_area(entry, console);
  if (result.kind != ListResult::ok) stopped_ = result;
  return result;
}

}  // namespace zavik::arealist
