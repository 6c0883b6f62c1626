// The three kinds of area behind Library::area_open. Each gives the open area, or none
// with `*error` set.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"

namespace zavik::msgbase {

// `files` is the base as BaseFiles::find resolved it.
AreaHandle open_squish_area(const BaseFiles& files, OpenMode mode, uint16_t* error);
AreaHandle open_jam_area(const BaseFiles& files, OpenMode mode, uint16_t* error);
AreaHandle open_folder_area(const BaseFiles& files, OpenMode mode, bool echo, const LibrarySettings& settings,
                            uint16_t* error);

}  // namespace zavik::msgbase
