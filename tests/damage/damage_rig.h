// Whole runs of Zavik for the tests of full disks and damaged inputs: fixture messages
// with a known fate, runs in-process or in a forked child (under a file-size limit, or
// as another user), small mounted disks, and snapshots of folder trees for "left exactly
// as it was".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/lastread_records.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"

namespace zavik::testing {

// Every run is on 15.6.1994 at 10:00; with 10 purge days the cutoff is 5.6.1994.
inline constexpr const char* kStartOfConsole =
    "Zavik version 1.41\n"
    "Message area packer for Squish, JAM and *.MSG areas. Keep backups of your bases.\n\n"
    " Start date: 15.6.1994\n"
    "       time: 10:00:00\n\n";

// Arrival stamps on either side of that cutoff.
DosStamp kept_stamp();     // 6.6.1994 12:30
DosStamp dropped_stamp();  // 4.6.1994 23:59
// Whether a DOS date and time lie after the cutoff (a stamp at its first minute does not).
bool after_cutoff(uint16_t date, uint16_t time);

// A Squish message with plain control information and `text_size` bytes of text.
FixtureMessage squish_message(uint32_t id, bool survives, size_t text_size = 40);
// A folder message whose text (kludges included) is `text_size` bytes.
FixtureMsgFile folder_message(int number, bool survives, size_t text_size = 40);

struct WholeRun {
  int exit_code = -1;  // 128 + the signal when the child was killed
  std::string console;
};

// A run inside `dir` with the tosser's lock at dir/tosser.lock.
WholeRun run_in_process(const std::string& dir, std::vector<const char*> arguments);

// How the child that runs Zavik is set up before the run.
struct ChildSetup {
  uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; 0: none
  // Once the console has shown this text, the file-size limit drops to `lowered_limit`.
  std::string lower_limit_after;
  uint64_t lowered_limit = 0;
  // Once the console has shown this text, the file `file_to_free` (a filler) is removed.
  std::string free_after;
  std::string file_to_free;
  // Once the console has shown this text, the file `file_to_fill` is written to leave
  // only `left_free` bytes free on its disk (another program filling the disk).
  std::string fill_after;
  std::string file_to_fill;
  uint64_t left_free = 0;
  bool as_nobody = false;  // drop to user and group nobody (65534) first
  bool copy_folders = false;  // pack folder areas by copying, never in place
};

// The same run in a forked child; the console comes back through a pipe.
WholeRun run_in_child(const std::string& dir, std::vector<const char*> arguments, const ChildSetup& setup);

// True when this process may become user nobody (it runs as root).
bool can_drop_to_nobody();
// Gives the tree below `path` (and `path`) to user and group nobody.
void give_to_nobody(const std::string& path);

// A small tmpfs mounted on an existing folder for the length of a test, unmounted at the
// end; none when the system does not allow it (not root, no mount permission).
class SmallDisk {
 public:
  static std::unique_ptr<SmallDisk> mount(const std::string& folder, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Bytes still free for new data.
  uint64_t free_bytes() const;
  // Writes a file that leaves about `bytes` free (to the disk's block size).
  void fill_leaving(const std::string& filler, uint64_t bytes) const;

 private:
  explicit SmallDisk(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

// A new folder on another file system than `near` (in /dev/shm), removed with its files
// at the end; none when there is no such file system.
class ForeignFolder {
 public:
  static std::unique_ptr<ForeignFolder> make(const std::string& near);
  ~ForeignFolder();
  ForeignFolder(const ForeignFolder&) = delete;
  ForeignFolder& operator=(const ForeignFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  explicit ForeignFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// One entry of a folder tree: a file with its bytes, a link with its target, a folder,
// or anything else; with its permission bits.
struct TreeEntry {
  char kind = '?';  // 'f', 'l', 'd' or '?'
  std::string content;
  mode_t mode = 0;
  bool operator==(const TreeEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TreeEntry& entry);

// Every entry below `root`, by path relative to it; links are not followed. Entries
// whose relative path is in `ignore` are left out.
using Tree = std::map<std::string, TreeEntry>;
Tree snapshot(const std::string& root, const std::vector<std::string>& ignore = {"tosser.lock"});

// The packed Squish base at `path` is sound and holds exactly `survivors`, renumbered
// from 1, byte for byte. The packed copy's files are gone from beside it.
void expect_squish_packed(const std::string& path, const std::vector<FixtureMessage>& survivors);

// The folder holds exactly the files 1.msg ... n.msg of `survivors`, byte for byte,
// among its message files; the temporary folder beside it is gone.
void expect_folder_packed(const std::string& folder, const std::vector<FixtureMsgFile>& survivors);

}  // namespace zavik::testing
