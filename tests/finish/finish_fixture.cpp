// Shared pieces of the finishing tests.
#include "finish_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "msgbase/msgbase.h"
#include "support/temp_dir.h"

namespace zavik::testing {

namespace fs = std::filesystem;

// The full path carries no file extension: directory "/tmp/a" and base "one" give "/tmp/a/one".
arealist::AreaEntry squish_entry(const std::string& directory, const std::string& base_name) {
  arealist::AreaEntry entry;
  entry.type_word = "Squish";
  entry.directory = directory + "/";
  entry.base_name = base_name;
  entry.full_path = entry.directory + base_name;
  entry.library_type = msgbase::AREA_SQUISH;
  return entry;
}

arealist::AreaEntry jam_entry(const std::string& directory, const std::string& base_name) {
  arealist::AreaEntry entry = squish_entry(directory, base_name);
  entry.type_word = "Jam";
  entry.library_type = msgbase::AREA_JAM;
  return entry;
}

// The folder name keeps a trailing separator, so "/tmp/a" and "net" give the full path
// "/tmp/a/net/".
arealist::AreaEntry folder_entry(const std::string& directory, const std::string& folder_name) {
  arealist::AreaEntry entry;
  entry.type_word = "*.msg";
  entry.directory = directory + "/";
  entry.base_name = folder_name + "/";
  entry.full_path = entry.directory + entry.base_name;
  entry.library_type = msgbase::AREA_MSGDIR;
  return entry;
}

pack::KillList kills_of(std::vector<uint32_t> numbers) {
  pack::KillList kills;
  for (uint32_t number : numbers) kills.append(number);
  return kills;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// but keeps the setuid, setgid and sticky bits. A failed lstat fails the test and gives 0, as info
// starts zeroed.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// ASSERT_EQ needs a void function and returns only from this helper, so the calling test runs on
// after a failure.
void chmod_or_fail(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

Snapshot snapshot(const std::string& root) {
  Snapshot result;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    // Keys are relative to root, which has no entry itself, so trees under different temporary
    // folders can be compared.
    const std::string relative = fs::relative(it->path(), root).string();
    Entry entry{'f', mode_of(path), {}};
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as a folder.
    if (it->is_symlink()) {
      entry.kind = 'l';
      entry.bytes = fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      entry.kind = 'd';
    } else {
      entry.bytes = read_file(path);
    }
    result[relative] = entry;
  }
  return result;
}

Finished finish_like_driver(const arealist::AreaEntry& entry, const pack::KillList& kills,
                            platform::TextOut& console) {
  finish::ReplaceCheck check = finish::check_replaceable(entry);
  if (!check.ok) {
    console.write(finish::left_unpacked_text(entry, check));
    finish::discard_temp_base(entry);
    return Finished::refused;
  }
  // Pointers are renumbered before the base is replaced, so a failure here leaves the old base in
  // place and only the temporary one is discarded.
  if (finish::renumber_lastread(entry, kills, console) == finish::LastreadResult::failed) {
    finish::discard_temp_base(entry);
    return Finished::lastread_failed;
  }
  // Any result other than disk_full counts as replaced.
  if (finish::replace_base(entry, console) == finish::ReplaceResult::disk_full) return Finished::disk_full;
  return Finished::replaced;
}

}  // namespace zavik::testing
