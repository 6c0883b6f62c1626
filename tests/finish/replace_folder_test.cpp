// A folder area after the driver's finishing sequence: its message files replaced by the
// packed copy's, the pointers renumbered, every other entry of the folder as it was, the
// temporary folder gone; and what is left when a move fails part way.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "finish/finish.h"
#include "finish_fixture.h"
#include "platform/file_ops.h"
#include "support/temp_dir.h"

namespace zavik::finish {
namespace {

using testing::Snapshot;
using testing::TempDir;

// The mode is set by a separate chmod after writing, so the process umask cannot alter it and the
// tests can compare exact modes.
void put(const TempDir& dir, const std::string& name, const std::string& bytes, mode_t mode = 0644) {
  testing::write_file(dir.file(name), bytes);
  testing::chmod_or_fail(dir.file(name), mode);
}

// The files of a folder (relative names) with their bytes; folders and links by kind.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> result;
  for (const auto& [path, entry] : testing::snapshot(folder)) {
    // A folder becomes "d", which is how the tables below express a folder sitting at a message's
    // name. Modes are dropped here and checked separately where they matter.
    result[path] = entry.kind == 'f' ? entry.bytes : std::string(1, entry.kind);
  }
  return result;
}

// Runs the full sequence on a crowded folder. Everything that is not a numbered message, lastread
// or its temporary file is compared by kind, mode and bytes before and after.
TEST(ReplaceFolder, PackedCopyReplacesOnlyTheMessageFiles) {
  TempDir dir;
  ::mkdir(dir.file("net").c_str(), 0755);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  // The extension is matched in any case. 4.msg and 10.Msg have no counterpart in the packed copy,
  // so only the purge can remove them; 3.MSG would otherwise remain beside the new 3.msg.
  for (const char* name : {"1.msg", "2.msg", "3.MSG", "10.Msg", "4.msg"}) {
    put(dir, std::string("net/") + name, std::string("old ") + name);
  }
  // With 1, 2, 3, 7 and 10 dropped, each pointer loses the count of dropped numbers at or below
  // it: 3 becomes 0, 4 becomes 1, 7 becomes 7 - 4 = 3 and 9 becomes 5.
  put(dir, "net/lastread", testing::records16({0, 2, 3, 4, 5, 7, 8, 9}), 0640);
  // A writable leftover does not block the area, and it must be gone at the end.
  put(dir, "net/lastread.tmp", "stale temporary file");
  // Entries the purge must leave: they are not message files of this area.
  const Snapshot kept_before = [&] {
    put(dir, "net/notes.txt", "a note");
    put(dir, "net/1.msg.bak", "a backup");
    put(dir, "net/msg", "no number");
    put(dir, "net/a1.msg", "not a number");
    // Names the library does not read as messages are never purged as ones.
    put(dir, "net/007.msg", "a leading zero");
    put(dir, "net/0.msg", "number 0");
    // 4294967296 is 2 to the 32nd, one more than a uint32_t holds; a parser that wrapped around
    // would read it as 0.
    put(dir, "net/4294967296.msg", "beyond 32 bits");
    put(dir, "net/.msg", "no number either");
    put(dir, "net/.hidden", "hidden");
    put(dir, "net/.5.msg", "hidden too");
    put(dir, "net/lastread.bbs", "another program's pointers", 0600);
    ::mkdir(dir.file("net/sub").c_str(), 0750);
    // Carries a valid message name, but one level down: the purge must not descend into
    // subfolders.
    put(dir, "net/sub/4.msg", "in a subfolder");
    EXPECT_EQ(::symlink("notes.txt", dir.file("net/link.txt").c_str()), 0);
    Snapshot all = testing::snapshot(dir.file("net"));
    // Removes the area's own files, spelled exactly as created, so that what remains is the set
    // that has to survive untouched.
    for (const char* ours : {"1.msg", "2.msg", "3.MSG", "10.Msg", "4.msg", "lastread", "lastread.tmp"}) {
      all.erase(ours);
    }
    return all;
  }();
  // The explicit length of 8 keeps the bytes after the embedded zero, which a plain C string would
  // cut off. The files get different modes to show that each one keeps its own.
  put(dir, "tempbase/1.msg", std::string("new\0one\x1A", 8), 0600);
  put(dir, "tempbase/2.msg", "new two", 0640);
  put(dir, "tempbase/3.msg", "new three");

  const arealist::AreaEntry entry = testing::folder_entry(dir.path(), "net");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(entry, testing::kills_of({1, 2, 3, 7, 10}), console),
            testing::Finished::replaced);

  Snapshot after = testing::snapshot(dir.file("net"));
  // The message files arrive with the modes of the packed copy, while lastread keeps the 0640 it
  // had in the area.
  EXPECT_EQ(after.at("1.msg"), (testing::Entry{'f', 0600, std::string("new\0one\x1A", 8)}));
  EXPECT_EQ(after.at("2.msg"), (testing::Entry{'f', 0640, "new two"}));
  EXPECT_EQ(after.at("3.msg"), (testing::Entry{'f', 0644, "new three"}));
  EXPECT_EQ(after.at("lastread"), (testing::Entry{'f', 0640, testing::records16({0, 0, 0, 1, 2, 3, 4, 5})}));
  // Once the four expected files are taken out, the rest must equal the earlier set, which also
  // rules out a leftover 3.MSG or lastread.tmp.
  for (const char* ours : {"1.msg", "2.msg", "3.msg", "lastread"}) after.erase(ours);
  EXPECT_EQ(after, kept_before);
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase")));
  EXPECT_EQ(console.text(), "");
}

// An empty temporary folder is a valid packed copy: the purge runs, nothing is moved in, and the
// result still counts as replaced. Pointers 2 and 1 both fall to 0.
TEST(ReplaceFolder, EveryMessageDropped) {
  TempDir dir;
  ::mkdir(dir.file("net").c_str(), 0755);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  put(dir, "net/1.msg", "old 1");
  put(dir, "net/2.msg", "old 2");
  put(dir, "net/lastread", testing::records16({2, 1}), 0604);
  put(dir, "net/notes.txt", "a note");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(testing::folder_entry(dir.path(), "net"), testing::kills_of({1, 2}), console),
            testing::Finished::replaced);
  EXPECT_EQ(contents(dir.file("net")),
            (std::map<std::string, std::string>{{"lastread", testing::records16({0, 0})}, {"notes.txt", "a note"}}));
  // 0604 is an unusual mode, so a rewritten lastread that merely got default permissions would be
  // noticed.
  EXPECT_EQ(testing::mode_of(dir.file("net/lastread")), 0604u);
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase")));
}

// An area without a pointer file must not gain one from the renumbering. Old message 5 also has to
// go, although the packed copy has no file of that number.
TEST(ReplaceFolder, WithoutLastreadNothingIsCreated) {
  TempDir dir;
  ::mkdir(dir.file("net").c_str(), 0755);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  put(dir, "net/1.msg", "old 1");
  put(dir, "net/5.msg", "old 5");
  put(dir, "tempbase/1.msg", "new 1");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(testing::folder_entry(dir.path(), "net"), testing::kills_of({1}), console),
            testing::Finished::replaced);
  EXPECT_EQ(contents(dir.file("net")), (std::map<std::string, std::string>{{"1.msg", "new 1"}}));
  EXPECT_EQ(console.text(), "");
}

// Hidden files are not moved, so the temporary folder is not empty and has to stay. That does not
// turn the result into a failure.
TEST(ReplaceFolder, HiddenFilesOfThePackedCopyStayInItsFolder) {
  TempDir dir;
  ::mkdir(dir.file("net").c_str(), 0755);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  put(dir, "net/1.msg", "old 1");
  put(dir, "tempbase/1.msg", "new 1");
  put(dir, "tempbase/.lock", "hidden");
  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(testing::folder_entry(dir.path(), "net"), testing::kills_of({}), console),
            testing::Finished::replaced);
  EXPECT_EQ(contents(dir.file("net")), (std::map<std::string, std::string>{{"1.msg", "new 1"}}));
  EXPECT_EQ(contents(dir.file("tempbase")), (std::map<std::string, std::string>{{".lock", "hidden"}}));
}

// An obstacle together with the exact state on both sides after the stop, so a message lost
// between the two folders would show.
struct StopCase {
  const char* what;
  std::function<void(const TempDir&)> spoil;  // done after the check would have refused
  std::map<std::string, std::string> area;    // what the area folder holds afterwards
  std::map<std::string, std::string> temp;    // what the temporary folder still holds
};

TEST(ReplaceFolder, FailedMoveStopsAndKeepsTheRestInTheTemporaryFolder) {
  // In the first case the purge clears 1 and 3, message 1 moves in, and the folder at 2.msg stops
  // the run before 3 is moved. In the second the purge itself stops at 2.msg: old 3 is still there
  // and nothing has been moved. The pointer stays 3 in both, as replace_base receives no kill
  // list.
  const StopCase cases[] = {
      {"a folder in the way of 2.msg",
       [](const TempDir& d) {
         ::unlink(d.file("net/2.msg").c_str());
         ::mkdir(d.file("net/2.msg").c_str(), 0755);
       },
       {{"1.msg", "new 1"}, {"2.msg", "d"}, {"lastread", testing::records16({3})}, {"notes.txt", "a note"}},
       {{"2.msg", "new 2"}, {"3.msg", "new 3"}}},
      {"a read-only 2.msg that the purge cannot delete",
       [](const TempDir& d) { testing::chmod_or_fail(d.file("net/2.msg"), 0444); },
       {{"2.msg", "old 2"}, {"3.msg", "old 3"}, {"lastread", testing::records16({3})}, {"notes.txt", "a note"}},
       {{"1.msg", "new 1"}, {"2.msg", "new 2"}, {"3.msg", "new 3"}}},
  };
  for (const StopCase& c : cases) {
    TempDir dir;
    ::mkdir(dir.file("net").c_str(), 0755);
    ::mkdir(dir.file("tempbase").c_str(), 0755);
    for (const char* n : {"1", "2", "3"}) {
      put(dir, std::string("net/") + n + ".msg", std::string("old ") + n);
      put(dir, std::string("tempbase/") + n + ".msg", std::string("new ") + n);
    }
    put(dir, "net/lastread", testing::records16({3}), 0640);
    put(dir, "net/notes.txt", "a note");
    c.spoil(dir);
    const arealist::AreaEntry entry = testing::folder_entry(dir.path(), "net");
    // The normal sequence would refuse here, so replace_base is called directly below to reach a
    // failure part way.
    EXPECT_FALSE(check_replaceable(entry).ok) << c.what << ": the check finds it first";

    platform::StringOut console;
    // disk_full is the result for these stops too, though the cause is an obstacle and not a lack
    // of space.
    EXPECT_EQ(replace_base(entry, console), ReplaceResult::disk_full) << c.what;
    EXPECT_EQ(contents(dir.file("net")), c.area) << c.what;
    EXPECT_EQ(contents(dir.file("tempbase")), c.temp) << c.what;
    EXPECT_EQ(testing::mode_of(dir.file("net/lastread")), 0640u) << c.what;
    // rfind with position 0 tests for a prefix. The wording after it is left open, except that it
    // must name the path that caused the stop.
    EXPECT_EQ(console.text().rfind("\n Replacing " + entry.full_path + " stopped: ", 0), 0u) << console.text();
    EXPECT_NE(console.text().find(dir.file("net/2.msg")), std::string::npos) << console.text();
  }
}

TEST(ReplaceFolder, MissingPackedCopyStopsBeforeThePurge) {
  // Called without its check: no temporary folder. The area must keep its messages.
  TempDir dir;
  ::mkdir(dir.file("net").c_str(), 0755);
  put(dir, "net/1.msg", "old 1");
  put(dir, "net/lastread", testing::records16({1}));
  const Snapshot before = testing::snapshot(dir.path());
  platform::StringOut console;
  EXPECT_EQ(replace_base(testing::folder_entry(dir.path(), "net"), console), ReplaceResult::disk_full);
  // The whole tree is compared, so the missing folder has to be noticed before the first message
  // is deleted.
  EXPECT_EQ(testing::snapshot(dir.path()), before);
  EXPECT_NE(console.text().find(dir.file("tempbase")), std::string::npos) << console.text();
}

// A folder on another file system than the test folder, removed at the end.
class OtherFileSystemFolder {
 public:
  // mkdtemp writes the chosen name into the string's own buffer. If it fails, path_ stays empty,
  // and the tests take that as a reason to skip.
  OtherFileSystemFolder() {
    std::string pattern = "/dev/shm/zavik-finish-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~OtherFileSystemFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Compares device numbers; stat follows links. A failed stat also gives false, so callers test for
// an empty path first, or it would pass for a different file system.
bool same_file_system(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// A rename cannot cross file systems, so the message has to be copied. The copy must still look
// like a move: same bytes, mode and modification time, and no temporary folder left behind.
TEST(ReplaceFolder, AcrossFileSystemsTheFilesAreCopied) {
  TempDir dir;
  OtherFileSystemFolder other;
  if (other.path().empty() || same_file_system(other.path(), dir.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The area folder is a link to a folder elsewhere; the packed copy lies beside the link.
  ASSERT_EQ(::symlink(other.path().c_str(), dir.file("net").c_str()), 0);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  // Written through the link, so the file really lands in the other file system.
  put(dir, "net/1.msg", "old 1");
  put(dir, "net/lastread", testing::records16({2}), 0660);
  put(dir, "tempbase/1.msg", "new 1", 0640);
  // The first entry is the access time, the second the modification time. Both lie far in the
  // past, so a copy stamped with the current time cannot match.
  const timespec times[2] = {{1000000000, 0}, {765432100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("tempbase/1.msg").c_str(), times, 0), 0);

  platform::StringOut console;
  ASSERT_EQ(testing::finish_like_driver(testing::folder_entry(dir.path(), "net"), testing::kills_of({1}), console),
            testing::Finished::replaced)
      << console.text();
  EXPECT_EQ(contents(other.path()),
            (std::map<std::string, std::string>{{"1.msg", "new 1"}, {"lastread", testing::records16({1})}}));
  struct stat info {};
  ASSERT_EQ(::stat((other.path() + "/1.msg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Only the second value, the modification time, is required to survive the copy.
  EXPECT_EQ(info.st_mtim.tv_sec, 765432100);
  EXPECT_EQ(testing::mode_of(other.path() + "/lastread"), 0660u);
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase")));
}

// Message 1 fits under the size limit and message 2 does not, so the run fails in the middle of
// the second copy, after the first has succeeded.
TEST(ReplaceFolder, FullDiskDuringACopyKeepsTheMessageInTheTemporaryFolder) {
  TempDir dir;
  OtherFileSystemFolder other;
  if (other.path().empty() || same_file_system(other.path(), dir.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  ASSERT_EQ(::symlink(other.path().c_str(), dir.file("net").c_str()), 0);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  put(dir, "net/1.msg", "old 1");
  put(dir, "tempbase/1.msg", "small");
  put(dir, "tempbase/2.msg", std::string(100000, 'x'));
  const arealist::AreaEntry entry = testing::folder_entry(dir.path(), "net");
  // Shows that the check sees no obstacle, so the later failure can only come from the copying.
  ASSERT_TRUE(check_replaceable(entry).ok);

  // The limit is set in a child process so that the parent keeps its own. The child leaves through
  // _exit, so it does not run the destructors that would delete the folders the parent still has
  // to inspect.
  const pid_t child = ::fork();
  if (child == 0) {
    // By default this signal would kill the child at the limit; when it is ignored, the write
    // fails with an error that replace_base can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // 50000 bytes lies between the 5 bytes of message 1 and the 100000 of message 2.
    const rlimit small{50000, 50000};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(100);
    platform::StringOut console;
    ::_exit(int(replace_base(entry, console)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Fails if a signal ended the child, in which case there would be no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), int(ReplaceResult::disk_full));
  EXPECT_EQ(contents(other.path()), (std::map<std::string, std::string>{{"1.msg", "small"}}))
      << "no partial 2.msg";
  // The source still has its full length: it may be removed only after a complete copy, so message
  // 2 exists in one place and whole.
  EXPECT_EQ(contents(dir.file("tempbase")), (std::map<std::string, std::string>{{"2.msg", std::string(100000, 'x')}}));
}

}  // namespace
}  // namespace zavik::finish
