// The three kinds of area behind Library::area_open. Each gives the open area, or none
// with `*error` set.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

AreaHandle open_squish_area(const std::string& path, OpenMode mode, uint16_t* error);
AreaHandle open_jam_area(const std::string& path, OpenMode mode, uint16_t* error);
AreaHandle open_folder_area(const std::string& path, OpenMode mode, bool echo, const LibrarySettings& settings,
                            uint16_t* error);

}  // namespace zavik::msgbase
