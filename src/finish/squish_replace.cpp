// Replacement of a Squish base: the packed copy's data and index files take the places
// of the area's. Both new files get the old ones' attributes and are flushed to the disk
// first, so that the only moment at which a crash leaves a mixed base is the one between
// the two renames; each rename replaces its old file in one step.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/replace_steps.h"

namespace zavik::finish {

namespace {

platform::Status rename_over(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return platform::Status::error(errno, "rename " + from + " to " + to);
  return platform::Status::ok();
}

}  // namespace

ReplaceResult replace_squish_files(const arealist::AreaEntry& entry, platform::TextOut& console) {
  const SquishFiles files = squish_files(entry);
  struct stat data_info {};
  struct stat index_info {};
  const struct stat* old_data = ::lstat(files.data.c_str(), &data_info) == 0 ? &data_info : nullptr;
  // A base without an index gets one with the data file's attributes.
  const struct stat* old_index = ::lstat(files.index.c_str(), &index_info) == 0 ? &index_info : old_data;

  if (platform::Status ready = prepare_file(files.new_data, old_data); !ready) {
    return stop_replacing(entry, ready, console);
  }
  if (platform::Status ready = prepare_file(files.new_index, old_index); !ready) {
    return stop_replacing(entry, ready, console);
  }
  if (platform::Status moved = rename_over(files.new_data, files.data); !moved) {
    return stop_replacing(entry, moved, console);
  }
  if (platform::Status moved = rename_over(files.new_index, files.index); !moved) {
    return stop_replacing(entry, moved, console);
  }
  sync_folder(entry.directory);
  return ReplaceResult::replaced;
}

}  // namespace zavik::finish
