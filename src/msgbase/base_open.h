// What opening every kind of base shares: the base object, made without an exception
// escaping, and the regular files that an existing base is read from.
#pragma once

#include <memory>
#include <new>
#include <string>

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

// Opens an existing file for reading, refusing anything that is not a regular file
// (the stat first keeps open() from waiting on a FIFO; links to files are followed).
// ERR_NONE, or ERR_NOT_FOUND with `*missing` telling whether nothing is there at all.
uint16_t open_regular(const std::string& path, platform::File* file, bool* missing);

}  // namespace zavik::msgbase
