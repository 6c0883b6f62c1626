// A kind of base kept in files (Squish, JAM) as the repair of an area drives it: open the
// damaged files under the library's read lock, walk them, and rebuild a sound base from
// what survives. Each kind has its own walk and rebuild behind this.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "msgbase/base_files.h"
#include "platform/status.h"
#include "repair/findings.h"

namespace zavik::repair {

class FileBaseRepair {
 public:
  virtual ~FileBaseRepair() = default;

  // Opens the base's files as `files` found them (any may be missing) and takes the read
  // lock that the library takes on a base being packed. Fails when a file cannot be read,
  // or another program holds the base (EAGAIN or EACCES).
  virtual platform::Status open(const msgbase::BaseFiles& files) = 0;
  // Walks the open files. Fails only when a read fails.
  virtual platform::Status walk() = 0;
  virtual const Findings& findings() const = 0;
  // The numbers the rebuilt base will hold, ascending.
  virtual std::vector<uint32_t> kept_numbers() const = 0;
  // Writes the rebuilt base as new files at `target`.
  virtual platform::Status rebuild(const msgbase::BaseFiles& target) = 0;
  // Closes the files and lets the lock go.
  virtual void close() = 0;
};

std::unique_ptr<FileBaseRepair> make_squish_repair();
std::unique_ptr<FileBaseRepair> make_jam_repair();

}  // namespace zavik::repair
