// The area list: the default zone and the areas to pack, read from the control file
// "zavik.ctl" or from the tosser configuration "squish.cfg" in the current directory, or
// from a husky configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "platform/text_out.h"

namespace zavik::arealist {

inline constexpr const char* kControlFileName = "zavik.ctl";
inline constexpr const char* kTosserConfigName = "squish.cfg";

// One area to pack.
struct AreaEntry {
  uint32_t purge_days = 365;
  std::string type_word;    // "*.msg" in any case for a folder area, "Jam" in any case for a JAM
                            // base, any other word for a Squish base; from squish.cfg "Squish"
  std::string directory;    // the folder holding the base, with its trailing separator; may be empty
  std::string base_name;    // Squish, JAM: the base's name; folder area: its folder name ending in "/"
  std::string full_path;    // directory + base_name
  uint16_t library_type = msgbase::AREA_SQUISH;
  // Keep at most this many messages, the newest by number; 0 for no count limit.
  uint32_t max_messages = 0;
  // False for an area that only a count limit purges: it has no cutoff date, and
  // purge_days means nothing.
  bool age_limit = true;
  // The area's name in squish.cfg or the husky configuration; empty for zavik.ctl.
  std::string tag;
  // The husky read rules: "-killRead" drops every read message, "-keepUnread" keeps
  // every unread one, whatever its age and the count limit.
  bool kill_read = false;
  bool keep_unread = false;

  // The packed copy's slot in the directory (see msgbase::packed_copy_path): 0 but for the
  // second and later areas of one directory whose flushes are shared. Set by the driver.
  unsigned packed_copy_slot = 0;

  // Where the pass creates the temporary base: directory + "tempbase" (and the slot).
  std::string temp_base_path() const { return msgbase::packed_copy_path(directory, packed_copy_slot); }
};

// The entry of the base of `area_type` at `path` (a folder area's folder, with or
// without its trailing "/"), split as an area list splits it; for the programs that take
// paths. Its purge settings are the defaults.
AreaEntry entry_at(const std::string& path, uint16_t area_type);

class AreaListReader;  // the open list; defined in the reader's own files

struct AreaList {
  std::unique_ptr<AreaListReader> reader;
  std::string file_name;  // "zavik.ctl", "squish.cfg" or the husky configuration's path
  // A husky configuration's "LockFile" (empty when it names none) and "AdvisoryLock".
  std::string lock_file;
  uint32_t advisory_lock = 0;
  AreaList();
  AreaList(AreaList&&) noexcept;
  AreaList& operator=(AreaList&&) noexcept;
  ~AreaList();
};

// Opens "zavik.ctl" (use_control_file) or "squish.cfg". False when it cannot be opened.
// The whole file is read here; the list is then parsed from memory, strictly forward.
bool open_area_list(bool use_control_file, AreaList* list);

// Opens a list from the raw bytes of a file, read as text, as if they came from
// "zavik.ctl" (use_control_file) or "squish.cfg". For tests and the fuzz target.
void open_area_list_from_bytes(bool use_control_file, std::string_view bytes, AreaList* list);

// Outcome of open_husky_config, read_zone and next_area. `fatal` carries a console line
// that names the file and the record; the driver ends the run with it. Once the list has
// ended or failed, every later call gives the same result again.
struct ListResult {
  enum Kind { ok, no_zone, end_of_list, fatal } kind = ok;
  std::string message;  // set for `fatal`
};

// Where the husky configuration is looked for when -fidoconfig names no file and
// $FIDOCONFIG is not set: the first of these that exists.
inline constexpr const char* kHuskyConfigPlaces[] = {"/etc/ftn/config", "/etc/fido/config",
                                                     "/usr/local/etc/fido/config"};

// The husky configuration to read: `given` when not empty, else $FIDOCONFIG when set,
// else the first of `places` that exists. `path` is empty when the file chosen does not
// exist; `tried` then says what was looked for.
struct HuskyConfigChoice {
  std::string path;
  std::string tried;
};
HuskyConfigChoice choose_husky_config(const std::string& given, const std::vector<std::string>& places);

// Reads the whole husky configuration at `path` with its include files, so that a
// configuration error ends the run before any area is touched (`fatal`, with a line
// that names the file and the line). Backquoted commands are reported on `console`.
ListResult open_husky_config(const std::string& path, platform::TextOut& console, AreaList* list);

// Stores the zone in settings->default_zone. `no_zone` when squish.cfg ends without a
// usable "Address" line, or a husky configuration has none; `fatal` for a zone above
// 65535. Called once, before next_area.
ListResult read_zone(AreaList& list, msgbase::LibrarySettings* settings);

class AreaMasks;
// Only the areas that `masks` choose are dealt with from now on: next_area passes over
// the others' lines without a word (the caller chooses among the areas it yields). The
// masks must outlive the list; null chooses every area.
void select_areas(AreaList& list, AreaMasks* masks);

// Fills every field of `entry` with the next area (`ok`), or reports `end_of_list` or a
// `fatal` record. Area lines that are passed over are reported on `console`.
ListResult next_area(AreaList& list, bool use_highwater_msg, AreaEntry* entry,
                     platform::TextOut& console);

}  // namespace zavik::arealist
