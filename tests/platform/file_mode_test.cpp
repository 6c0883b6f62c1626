// is_read_only, get_mode and set_mode: the read-only attribute as the owner's write bit,
// and permission bits read and restored exactly.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/file_ops.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

struct ReadOnlyCase {
  // Permission bits given to the file before the question is asked.
  mode_t mode;
  // The expected answer: true when mode & 0200 is zero. For 0466 it is true although group and
  // others may write; for 0200 it is false although nobody may read.
  bool read_only;
};

// Prints the mode in a failure message through octal_mode, as permission bits are hard to
// recognise in decimal.
void PrintTo(const ReadOnlyCase& c, std::ostream* os) {
  *os << "mode " << octal_mode(c.mode) << (c.read_only ? ": read-only" : ": writable");
}

class ReadOnly : public ::testing::TestWithParam<ReadOnlyCase> {};

// The order matters: is_read_only is asked first, because delete_file removes the file in the
// writable cases.
TEST_P(ReadOnly, FollowsTheOwnerWriteBitLikeDeleteFile) {
  TempDir dir;
  make_file(dir.file("f"), "x", GetParam().mode);
  EXPECT_EQ(platform::is_read_only(dir.file("f")), GetParam().read_only);
  // A file that reads as read-only is one that delete_file refuses, and the other way round.
  EXPECT_EQ(!platform::delete_file(dir.file("f")), GetParam().read_only);
}

// Both answers are covered with and without read bits, so a check on the wrong bit or on the
// group's bits can't pass.
INSTANTIATE_TEST_SUITE_P(Modes, ReadOnly,
                         ::testing::Values(ReadOnlyCase{0400, true}, ReadOnlyCase{0444, true},
                                           ReadOnlyCase{0000, true}, ReadOnlyCase{0466, true},
                                           ReadOnlyCase{0600, false}, ReadOnlyCase{0200, false},
                                           ReadOnlyCase{0644, false}, ReadOnlyCase{0777, false}),
                         [](const auto& info) { return mode_name(info.param.mode); });

// A missing file gives false, so false alone does not tell a caller that the file exists. This
// test runs in the plain suite ReadOnly, the parameterised ones in Modes/ReadOnly.
TEST(ReadOnly, MissingFileIsNotReadOnly) {
  TempDir dir;
  EXPECT_FALSE(platform::is_read_only(dir.file("none")));
}

class ModeRoundTrip : public ::testing::TestWithParam<mode_t> {};

// Follows the way a caller lifts or sets the attribute for a while: read the mode, change it, put
// the saved value back. Contents and modification time must survive both changes.
TEST_P(ModeRoundTrip, ReadSetAndRestoredExactly) {
  TempDir dir;
  const std::string path = dir.file("lastread");
  // The length is given because the data holds NUL bytes; built from the literal alone, the string
  // would end after \x01.
  make_file(path, std::string("\x01\x00\x02\x00", 4), GetParam());
  // A time far in the past: a rewrite of the contents would move it to the present, whereas chmod
  // leaves the modification time alone.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  mode_t original = 0;
  // An ASSERT, since `original` is written back later and would otherwise still be 0.
  ASSERT_TRUE(platform::get_mode(path, &original));
  EXPECT_EQ(original, GetParam());

  ASSERT_TRUE(platform::set_mode(path, 0400));
  EXPECT_EQ(mode_bits(path), 0400u);
  EXPECT_TRUE(platform::is_read_only(path));

  ASSERT_TRUE(platform::set_mode(path, original));
  EXPECT_EQ(mode_bits(path), GetParam());
  EXPECT_EQ(read_file(path), std::string("\x01\x00\x02\x00", 4));
  EXPECT_EQ(lstat_or_zero(path).st_mtim.tv_sec, 1000000000) << "a mode change touched the contents";
}

// 04755, 02750 and 01644 carry the set-user-ID, set-group-ID and sticky bits, so masking with 0777
// in get_mode or set_mode would fail here.
INSTANTIATE_TEST_SUITE_P(Modes, ModeRoundTrip,
                         ::testing::Values(0600, 0640, 0644, 0664, 0755, 0200, 0000, 04755, 02750, 01644),
                         [](const auto& info) { return mode_name(info.param); });

// The umask filters modes given at creation, not those given to chmod. Had set_mode recreated the
// file, 0666 under a umask of 0777 would have come out as 0000.
TEST(SetMode, IgnoresTheUmask) {
  TempDir dir;
  make_file(dir.file("f"), "", 0600);
  const mode_t old_umask = ::umask(0777);
  // Stored so that the umask is put back before an ASSERT can leave the test.
  platform::Status set = platform::set_mode(dir.file("f"), 0666);
  ::umask(old_umask);
  ASSERT_TRUE(set);
  EXPECT_EQ(mode_bits(dir.file("f")), 0666u);
}

// A caller may pass a whole st_mode. Of S_IFDIR | 0644 just 0644 takes effect, and the file stays
// a regular one.
TEST(SetMode, KeepsOnlyPermissionBits) {
  TempDir dir;
  make_file(dir.file("f"), "", 0600);
  ASSERT_TRUE(platform::set_mode(dir.file("f"), S_IFDIR | 0644));
  EXPECT_TRUE(S_ISREG(lstat_or_zero(dir.file("f")).st_mode));
  EXPECT_EQ(mode_bits(dir.file("f")), 0644u);
}

// Both directions report a missing file as a failure, and set_mode does not create it.
TEST(SetMode, MissingFileFails) {
  TempDir dir;
  platform::Status set = platform::set_mode(dir.file("none"), 0400);
  EXPECT_FALSE(set);
  EXPECT_EQ(set.error_number(), ENOENT);
  mode_t mode = 0;
  EXPECT_FALSE(platform::get_mode(dir.file("none"), &mode));
}

// chmod follows links, so an unguarded call would succeed and turn the target's 0644 into 0400.
TEST(SetMode, LinkIsRefusedAndItsTargetKeepsItsMode) {
  TempDir dir;
  make_file(dir.file("target"), "", 0644);
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  EXPECT_FALSE(platform::set_mode(dir.file("link"), 0400));
  EXPECT_EQ(mode_bits(dir.file("target")), 0644u);
}

}  // namespace
}  // namespace zavik::testing
