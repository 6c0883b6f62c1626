// AreaOpener: what the packing pass opens its areas through. The run uses the message-base
// library; tests put areas of their own behind it.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"

namespace zavik::pack {

class AreaOpener {
 public:
  virtual ~AreaOpener() = default;
  // As msgbase::Library::area_open: none on failure, with library_error() set.
  virtual msgbase::AreaHandle area_open(const std::string& path, msgbase::OpenMode mode, uint16_t area_type) = 0;
  // The same for a base whose files were looked up already.
  virtual msgbase::AreaHandle area_open(const msgbase::BaseFiles& files, msgbase::OpenMode mode, uint16_t area_type) {
    return area_open(files.base_path(), mode, area_type);
  }
  virtual uint16_t library_error() const = 0;
};

}  // namespace zavik::pack
