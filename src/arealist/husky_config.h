// The statements of a husky configuration that decide what Zavik packs: the first
// Address, LockFile and AdvisoryLock, the area lines with their options, the echo area
// template and the area group templates. Every other statement is passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arealist/area_list.h"
#include "arealist/husky_lines.h"

namespace zavik::arealist {

// One area line with the options of its template and its own applied in order.
struct HuskyArea {
  ConfigLine line;
  std::string tag;
  std::string path;           // as written
  uint16_t type = 0;          // from -b; 0: found on the disk
  uint32_t purge_days = 0;    // -p; 0: no age limit
  uint32_t max_messages = 0;  // -$m; 0: no count limit
  bool no_pack = false;
  bool passthrough = false;
  bool kill_read = false;    // -killRead; -noKillRead undoes it
  bool keep_unread = false;  // -keepUnread; -noKeepUnread undoes it

  // The area has a base and a limit to purge it by; dropping its read messages is one.
  bool packed() const {
    return !passthrough && !no_pack && (purge_days > 0 || max_messages > 0 || kill_read);
  }
};

struct HuskyConfig {
  std::optional<uint16_t> zone;  // from the first Address
  std::string lock_file;
  uint32_t advisory_lock = 0;
  std::vector<HuskyArea> areas;  // every area line, in order
};

// Reads the configuration at `path` with its include files. `fatal` for a configuration
// error, with a line that names the file and the line.
ListResult read_husky_config(const std::string& path, platform::TextOut& console, HuskyConfig* config);

}  // namespace zavik::arealist
