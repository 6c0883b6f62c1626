// Checking a rebuilt base with the repair's walk and with the library.
#include "repair/check_rebuilt.h"

#include <cerrno>
#include <string>

#include "repair/base_repair.h"

namespace zavik::repair {

namespace {

// These refusals come from comparing results, not from a failed system call, so EIO serves as the
// number and the text carries the reason.
platform::Status refused(const msgbase::BaseFiles& rebuilt, const std::string& why) {
  return platform::Status::error(EIO, "check the rebuilt base " + rebuilt.base_path() + ": " + why);
}

// Any type other than AREA_JAM gets the Squish walk.
std::unique_ptr<FileBaseRepair> repair_of(uint16_t area_type) {
  return area_type == msgbase::AREA_JAM ? make_jam_repair() : make_squish_repair();
}

}  // namespace

platform::Status check_rebuilt(const msgbase::BaseFiles& rebuilt, uint16_t area_type,
                               const std::vector<uint32_t>& numbers, msgbase::Library& library) {
  {
    std::unique_ptr<FileBaseRepair> again = repair_of(area_type);
    if (platform::Status opened = again->open(rebuilt); !opened) return opened;
    if (platform::Status walked = again->walk(); !walked) return walked;
    if (!again->findings().sound()) {
      // front() needs a fault to be there, and sound() is false only when `faults` is not empty.
      const Fault& first = again->findings().faults.front();
      return refused(rebuilt, first.structure + ": " + first.what);
    }
    // Compares order as well as content, so `numbers` must be ascending like kept_numbers(): with
    // 1, 2, 5 found, a plan of 2, 1, 5 is refused just as 1, 2 is.
    if (again->kept_numbers() != numbers) return refused(rebuilt, "it does not hold the messages planned");
  }
  msgbase::AreaHandle area = library.area_open(rebuilt, msgbase::OPEN_EXISTING, area_type);
  if (!area) return refused(rebuilt, "the library does not open it (error " + std::to_string(library.library_error()) + ")");
  for (uint32_t number : numbers) {
    msgbase::MessageHandle message = area->message_open(msgbase::MSG_READ, number);
    if (!message) return refused(rebuilt, "the library does not read message " + std::to_string(number));
    message->message_close();
  }
  // Ascending order makes back() the highest number; with no messages 0 is expected, since back()
  // must not be called on an empty vector.
  if (area->high_message() != (numbers.empty() ? 0 : numbers.back())) {
    return refused(rebuilt, "its highest number is not the one planned");
  }
  area->area_close();
  return platform::Status::ok();
}

}  // namespace zavik::repair
