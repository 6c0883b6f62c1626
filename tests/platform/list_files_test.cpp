// list_ordinary_files: the regular files of one folder, sorted, without dot files, links,
// subfolders, FIFOs or sockets; the list stays valid while its files are deleted.
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "os_helpers.h"
#include "platform/file_ops.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using Names = std::vector<std::string>;

// Binds a Unix socket at `path` and closes it again; the socket file stays.
bool make_socket_file(const std::string& path) {
  sockaddr_un address{};
  // sun_path is a fixed array, and the path needs room for its terminating NUL too, hence >= and
  // not >. A longer path gives false instead of overrunning the array.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  // The extra byte copies the terminator.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // bind is what creates the socket file. Closing the descriptor does not remove it, so the entry
  // is still there for the listing.
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(ListOrdinaryFiles, ReportsRegularFilesOnlySortedByName) {
  TempDir dir;
  // Picked to fix the sort order as plain byte order: "10.msg" comes before "9.msg" because '1' is
  // less than '9', and capitals come before small letters. They are created unsorted.
  for (const char* name : {"b.msg", "a.msg", "C.msg", "10.msg", "9.msg", "lastread"}) {
    make_file(dir.file(name), name, 0644);
  }
  // Must be listed: being read-only does not make a file less ordinary.
  make_file(dir.file("read-only.msg"), "", 0400);
  make_file(dir.file(".hidden"), "", 0644);
  make_file(dir.file("..dots"), "", 0644);
  ASSERT_EQ(::symlink(dir.file("a.msg").c_str(), dir.file("link-to-file").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  // Shows that subfolders are not entered, neither directly nor through the link made next.
  make_file(dir.file("sub/inner.msg"), "", 0644);
  ASSERT_EQ(::symlink(dir.file("sub").c_str(), dir.file("link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(make_socket_file(dir.file("socket")));

  // Starts non-empty, so a listing that appends instead of replacing would fail the comparison.
  Names names{"stale entry"};
  platform::Status listed = platform::list_ordinary_files(dir.path(), &names);

  ASSERT_TRUE(listed) << listed.message();
  EXPECT_EQ(names, (Names{"10.msg", "9.msg", "C.msg", "a.msg", "b.msg", "lastread", "read-only.msg"}));
}

// The same two files must come back for a folder with a trailing slash and for the empty string,
// which stands for the current folder.
TEST(ListOrdinaryFiles, FolderWithATrailingSeparatorAndTheCurrentFolder) {
  TempDir dir;
  make_file(dir.file("2.msg"), "", 0644);
  make_file(dir.file("1.msg"), "", 0644);
  Names names;
  ASSERT_TRUE(platform::list_ordinary_files(dir.path() + "/", &names));
  EXPECT_EQ(names, (Names{"1.msg", "2.msg"}));

  ChangeDir here(dir.path());
  // Cleared so that a call that did nothing could not pass with the names left from the first
  // listing.
  names.clear();
  ASSERT_TRUE(platform::list_ordinary_files("", &names));
  EXPECT_EQ(names, (Names{"1.msg", "2.msg"}));
}

// An empty folder is a success with an empty list, unlike a missing one, which is a failure.
TEST(ListOrdinaryFiles, EmptyFolderGivesAnEmptyList) {
  TempDir dir;
  Names names{"left over"};
  ASSERT_TRUE(platform::list_ordinary_files(dir.path(), &names));
  EXPECT_TRUE(names.empty());
}

// The list is complete before the first deletion, so removing files can't disturb a folder scan in
// progress. With 300 files, entries skipped during such a scan would show up in the second
// listing.
TEST(ListOrdinaryFiles, DeletingTheListedFilesWhileWalkingTheListWorks) {
  TempDir dir;
  Names expected;
  for (int i = 1; i <= 300; ++i) {
    expected.push_back(std::to_string(i) + ".msg");
    make_file(dir.file(expected.back()), "", 0644);
  }
  // Created in numeric order but compared in string order, where "10.msg" and "100.msg" come
  // before "2.msg".
  std::sort(expected.begin(), expected.end());
  make_file(dir.file(".keep"), "", 0644);

  Names names;
  ASSERT_TRUE(platform::list_ordinary_files(dir.path(), &names));
  ASSERT_EQ(names, expected);
  for (const std::string& name : names) {
    EXPECT_TRUE(platform::delete_file(platform::join_path(dir.path(), name))) << name;
  }

  ASSERT_TRUE(platform::list_ordinary_files(dir.path(), &names));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(exists(dir.file(".keep")));
}

// The old entry must be gone even on failure, so a caller who ignores the status does not work on
// stale names.
TEST(ListOrdinaryFiles, MissingFolderFails) {
  TempDir dir;
  Names names{"left over"};
  platform::Status listed = platform::list_ordinary_files(dir.file("none"), &names);
  EXPECT_FALSE(listed);
  EXPECT_EQ(listed.error_number(), ENOENT);
  EXPECT_TRUE(names.empty());
}

TEST(ListOrdinaryFiles, AFileInsteadOfAFolderFails) {
  TempDir dir;
  make_file(dir.file("file"), "", 0644);
  Names names;
  platform::Status listed = platform::list_ordinary_files(dir.file("file"), &names);
  EXPECT_FALSE(listed);
  EXPECT_EQ(listed.error_number(), ENOTDIR);
}

// An empty folder name means the current one, so it must not gain a separator: "/1.msg" would
// point to the root folder. A folder that already ends in a slash, the root included, gets no
// second one.
TEST(JoinPath, AddsOneSeparatorOnlyWhereNeeded) {
  EXPECT_EQ(platform::join_path("dir", "1.msg"), "dir/1.msg");
  EXPECT_EQ(platform::join_path("dir/", "1.msg"), "dir/1.msg");
  EXPECT_EQ(platform::join_path("", "1.msg"), "1.msg");
  EXPECT_EQ(platform::join_path("/", "tmp"), "/tmp");
}

}  // namespace
}  // namespace zavik::testing
