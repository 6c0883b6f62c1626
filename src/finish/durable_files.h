// What the finishing steps do to make a new file safe before it takes an old one's place:
// give it the old file's owner and permission bits, and get it onto the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "platform/status.h"

namespace zavik::finish {

// Gives the file open on `fd` the owner and group of `old` where the system allows it
// (a refusal is passed over), then its exact permission bits. Fails only when the bits
// could not be given.
platform::Status adopt_attributes(int fd, const struct stat& old);

// Opens the file (read-only), gives it `old`'s attributes when `old` is not null, and
// flushes it to the disk.
platform::Status prepare_file(const std::string& path, const struct stat* old);
// The same without the flush: one flush of the file system later covers it.
platform::Status give_attributes(const std::string& path, const struct stat& old);

// Flushes everything written to each file system that holds one of `places` (one flush
// for places that share a file system).
platform::Status sync_file_systems(const std::vector<std::string>& places);

// The flushes of a run that writes files, closes them and makes them durable later: one
// descriptor for each file system it writes to, opened before the first write there and
// kept, through which the flushes go. A flush (syncfs) reports the errors of writing
// files back to the disk that came after its descriptor was opened (on Linux 5.8 and
// later), also for files closed long before; one opened for the flush would miss them.
class FileSystemFlushes {
 public:
  FileSystemFlushes() = default;
  FileSystemFlushes(const FileSystemFlushes&) = delete;
  FileSystemFlushes& operator=(const FileSystemFlushes&) = delete;
  ~FileSystemFlushes();

  // Before anything is written under `place`: its file system is watched from now on.
  void watch(const std::string& place);
  // The same for a place whose file system the caller has just looked up.
  void watch(const std::string& place, uint64_t device);
  // As sync_file_systems, through the descriptors kept (a file system not watched yet is
  // watched from now on).
  platform::Status sync(const std::vector<std::string>& places);

  // The same in two halves, for a flush that another thread makes while the run goes on:
  // the descriptors of the file systems that hold `places`, one for each, and the flush
  // through them. They stay open as long as this object.
  struct Targets {
    std::vector<uint64_t> devices;
    std::vector<int> fds;
    std::vector<std::string> paths;
  };
  platform::Status targets(const std::vector<std::string>& places, Targets* found);
  static platform::Status flush(const Targets& targets);

 private:
  struct Watched {
    uint64_t device = 0;
    int fd = -1;
    std::string path;
  };
  const Watched* watched(const std::string& place);
  const Watched* watched(const std::string& place, uint64_t device);
  std::vector<Watched> watched_;
  std::string last_watched_;
};

// Flushes a folder's entries.
platform::Status sync_folder(const std::string& folder);

// Flushes everything written to the file system that holds `path`.
platform::Status sync_file_system(const std::string& path);

// Removes one of the program's own temporary files, when it is a regular file.
void remove_own_file(const std::string& path);

}  // namespace zavik::finish
