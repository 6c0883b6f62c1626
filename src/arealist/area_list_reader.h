// The reader behind an open area list. Each source (the control file, the tosser
// configuration, the husky configuration) has its own parser over what it read into
// memory; this base keeps the result that ended the list, so that nothing is read past
// the end or past a failure.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arealist/area_list.h"
#include "arealist/area_masks.h"
#include "msgbase/msgbase.h"
#include "platform/text_out.h"

namespace zavik::arealist {

class AreaListReader {
 public:
  virtual ~AreaListReader() = default;

  ListResult read_zone(msgbase::LibrarySettings* settings);
  // Sets purge_days (when the list gives it), type_word, directory and base_name of a
  // fresh `entry`, and its library type, count limit and age limit where the list says
  // more than the type word; the caller completes the rest.
  ListResult next_area(AreaEntry* entry, platform::TextOut& console);

  // The areas chosen on the command line; none: every area.
  void select_by(AreaMasks* masks) { masks_ = masks; }

 protected:
  // Whether an area that the list passes over with a line is one chosen, and so gets it.
  bool chosen(const std::string& tag, const std::string& path) { return masks_ == nullptr || masks_->select(tag, path); }

  virtual ListResult parse_zone(msgbase::LibrarySettings* settings) = 0;
  virtual ListResult parse_area(AreaEntry* entry, platform::TextOut& console) = 0;

 private:
  std::optional<ListResult> stopped_;  // end_of_list, no_zone or fatal, once met
  AreaMasks* masks_ = nullptr;
};

// `text` is the list's text (carriage returns before line feeds and a final Ctrl-Z
// already gone).
std::unique_ptr<AreaListReader> make_control_file_reader(std::string text);
std::unique_ptr<AreaListReader> make_tosser_config_reader(std::string text);

}  // namespace zavik::arealist
