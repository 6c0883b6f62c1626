// What opening every kind of base shares: the base object, made without an exception
// escaping, and the regular files that an existing base is read from.
#pragma once

#include <memory>
#include <new>
#include <string>

#include "msgbase/base_files.h"
#include "platform/file.h"

namespace zavik::msgbase {

// A new base object; none when there is no memory for it.
template <class Base>
std::shared_ptr<Base> new_base() {
  try {
    return std::make_shared<Base>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Opens an existing file of a base for reading, refusing anything that is not a regular
// file (a stat first keeps open() from waiting on a FIFO or opening a device, unless the
// lookup of the base's files found a regular file under the name; links to files are
// followed). ERR_NONE with the file's size, or ERR_NOT_FOUND with `*missing` telling
// whether nothing is there at all.
uint16_t open_regular(const BaseFile& base_file, platform::File* file, bool* missing, uint64_t* size);
// The same for a file the caller has not looked up (a stat first, always).
uint16_t open_regular(const std::string& path, platform::File* file, bool* missing);

}  // namespace zavik::msgbase
