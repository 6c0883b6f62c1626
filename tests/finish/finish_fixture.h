// Shared pieces of the finishing tests: lastread records built byte by byte, area
// entries, a snapshot of a folder tree, and the driver's order of the finishing calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "arealist/area_list.h"
#include "finish/finish.h"
#include "pack/kill_list.h"
#include "platform/text_out.h"
#include "support/lastread_records.h"

namespace zavik::testing {

// `directory` is given without its trailing separator.
arealist::AreaEntry squish_entry(const std::string& directory, const std::string& base_name);
arealist::AreaEntry folder_entry(const std::string& directory, const std::string& folder_name);
arealist::AreaEntry jam_entry(const std::string& directory, const std::string& base_name);

pack::KillList kills_of(std::vector<uint32_t> numbers);

mode_t mode_of(const std::string& path);
void chmod_or_fail(const std::string& path, mode_t mode);

// Every entry under `root` by relative path: kind, permission bits and, for a file, its
// bytes. Two equal snapshots mean nothing in the tree changed.
struct Entry {
  char kind;  // 'f' file, 'd' folder, 'l' link
  mode_t mode;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;
Snapshot snapshot(const std::string& root);

// What the driver does after a packed area, and how it ended.
enum class Finished { replaced, refused, lastread_failed, disk_full };
Finished finish_like_driver(const arealist::AreaEntry& entry, const pack::KillList& kills,
                            platform::TextOut& console);

}  // namespace zavik::testing
