/*
 * Repairs one area with a library opened just for that run, catches the printed report in a
 * string, and picks the lost message numbers back out of such a report.
 */
#include "repair_rig.h"

#include <sstream>

#include "arealist/area_list.h"
#include "msgbase/msgbase.h"
#include "platform/text_out.h"

namespace zavik::testing {

RepairRun run_repair(const std::string& path, uint16_t area_type, bool dry_run) {
  msgbase::Library library;
  library.library_open(msgbase::LibrarySettings{});
  platform::StringOut console;
  RepairRun run;
  run.result = repair::repair_area(arealist::entry_at(path, area_type), repair::RepairSettings{dry_run}, library,
                                   console);
  run.console = console.text();
  return run;
}

std::vector<uint32_t> lost_numbers(const std::string& console) {
  std::vector<uint32_t> numbers;
  std::istringstream lines(console);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix is 12 characters long, so stoul starts at the number and stops at the comma: "
    // message 2, 2.msg: ..." gives 2. Without a digit there it throws.
    if (line.rfind("    message ", 0) == 0) numbers.push_back(uint32_t(std::stoul(line.substr(12))));
    if (line.rfind("    number unknown", 0) == 0) numbers.push_back(0);
  }
  return numbers;
}

}  // namespace zavik::testing
