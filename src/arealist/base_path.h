// The split of a tosser configuration's base path into drive, folder, file name and
// extension.
#pragma once

#include <string>
#include <string_view>

namespace zavik::arealist {

struct BasePathParts {
  std::string_view drive;      // "d:" or empty
  std::string_view folder;     // up to and including the last "\" or "/", or empty
  std::string_view name;       // the file name before its last "."
  std::string_view extension;  // from that "." on, or empty

  std::string directory() const;  // drive followed by folder
  std::string base_name() const;  // name followed by extension
};

// Views into `path`, which must outlive the parts.
BasePathParts split_base_path(std::string_view path);

}  // namespace zavik::arealist
