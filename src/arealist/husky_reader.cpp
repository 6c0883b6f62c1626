// The husky configuration as an area list: where it is found, and the areas it yields.
// An area is yielded when it has a base and a limit; a base named by two area lines is
// packed once, by the first. Without -b the base type is found on the disk.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "arealist/area_list_reader.h"
#include "arealist/husky_config.h"
#include "msgbase/base_files.h"

namespace zavik::arealist {

namespace {

// P.sqd means Squish, P.jhr JAM, a folder P a Msg area, each file name as the disk
// spells it. With none of them there is no base to pack; taken as Squish, it does not
// open and is passed over.
uint16_t type_on_disk(const std::string& path) {
  for (uint16_t type : {msgbase::AREA_SQUISH, msgbase::AREA_JAM, msgbase::AREA_MSGDIR}) {
    if (msgbase::BaseFiles::find(type, path).base_present()) return type;
  }
  return msgbase::AREA_SQUISH;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Two spellings of one base ("a/b", "a//b/", "./a/b") give the same key; bases of two
// kinds at one path (a/b.sqd and a/b.jhr) are two bases.
std::string base_key(uint16_t type, const std::string& path) {
  return std::to_string(type) + " " + without_trailing_slashes(std::filesystem::path(path).lexically_normal().string());
}

class HuskyConfigReader final : public AreaListReader {
 public:
  explicit HuskyConfigReader(HuskyConfig config) : config_(std::move(config)) {}

 protected:
  ListResult parse_zone(msgbase::LibrarySettings* settings) override {
    if (!config_.zone) return {ListResult::no_zone, {}};
    settings->default_zone = *config_.zone;
    return {};
  }
  ListResult parse_area(AreaEntry* entry, platform::TextOut& console) override;

 private:
  HuskyConfig config_;
  size_t next_ = 0;
  std::set<std::string> bases_seen_;
};

ListResult HuskyConfigReader::parse_area(AreaEntry* entry, platform::TextOut&) {
  while (next_ < config_.areas.size()) {
    const HuskyArea& area = config_.areas[next_++];
    if (area.passthrough) continue;
    const uint16_t type = area.type != 0 ? area.type : type_on_disk(area.path);
    if (!bases_seen_.insert(base_key(type, area.path)).second) continue;  // packed by the first line only
    if (!area.packed()) continue;

    if (type == msgbase::AREA_MSGDIR) {
      const std::string folder = without_trailing_slashes(area.path);
      if (folder == "/") continue;  // the root is no area folder
      // A folder of the current directory ("netmail/") has an empty directory part.
      const size_t name_at = folder.rfind('/') + 1;  // 0 without a slash
      entry->type_word = "*.msg";
      entry->directory = folder.substr(0, name_at);
      entry->base_name = folder.substr(name_at) + "/";
    } else {
      const size_t slash = area.path.rfind('/');
      if (slash + 1 == area.path.size()) continue;  // a folder, and no files of a base
      entry->type_word = type == msgbase::AREA_JAM ? "Jam" : "Squish";
      entry->library_type = type;
      entry->directory = area.path.substr(0, slash + 1);
      entry->base_name = area.path.substr(slash + 1);
    }
    entry->age_limit = area.purge_days > 0;
    if (entry->age_limit) entry->purge_days = area.purge_days;
    entry->max_messages = area.max_messages;
    entry->tag = area.tag;
    entry->kill_read = area.kill_read;
    entry->keep_unread = area.keep_unread;
    return {};
  }
  return {ListResult::end_of_list, {}};
}

// A Squish or JAM base named by a path that ends in "/" has no file name.
ListResult check_base_paths(const HuskyConfig& config) {
  for (const HuskyArea& area : config.areas) {
    if (area.type == 0 || area.type == msgbase::AREA_MSGDIR || area.passthrough) continue;
    if (area.path.back() == '/') {
      return {ListResult::fatal, line_place(area.line) + "the path " + area.path + " of the area " + area.tag +
                                     " ends in / and names no base files.\n"};
    }
  }
  return {};
}

}  // namespace

HuskyConfigChoice choose_husky_config(const std::string& given, const std::vector<std::string>& places) {
  auto exists = [](const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
  };
  if (!given.empty()) return {exists(given) ? given : "", given};
  if (const char* variable = std::getenv("FIDOCONFIG"); variable != nullptr && *variable != 0) {
    return {exists(variable) ? variable : "", std::string(variable) + " (from $FIDOCONFIG)"};
  }
  HuskyConfigChoice choice;
  for (const std::string& place : places) {
    if (!choice.tried.empty()) choice.tried += ", ";
    choice.tried += place;
    if (exists(place)) {
      choice.path = place;
      return choice;
    }
  }
  return choice;
}

ListResult open_husky_config(const std::string& path, platform::TextOut& console, AreaList* list) {
  HuskyConfig config;
  ListResult read = read_husky_config(path, console, &config);
  if (read.kind != ListResult::ok) return read;
  ListResult checked = check_base_paths(config);
  if (checked.kind != ListResult::ok) return checked;
  list->file_name = path;
  list->lock_file = config.lock_file;
  list->advisory_lock = config.advisory_lock;
  list->reader = std::make_unique<HuskyConfigReader>(std::move(config));
  return {};
}

}  // namespace zavik::arealist
