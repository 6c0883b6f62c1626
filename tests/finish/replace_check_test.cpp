// The whole-or-nothing check: an area with any file that cannot be replaced is found
// before anything changes, and the driver's sequence then leaves it exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "finish/finish.h"
#include "finish_fixture.h"
#include "platform/file_ops.h"
#include "support/temp_dir.h"

namespace zavik::finish {
namespace {

using testing::Snapshot;
using testing::TempDir;

// A packed Squish area "echo" with its lastread file, and its packed copy.
arealist::AreaEntry make_squish(const TempDir& dir) {
  // The old and new texts differ, so a snapshot shows at once whether a file was swapped, removed
  // or left alone.
  testing::write_file(dir.file("echo.sqd"), "old data");
  testing::write_file(dir.file("echo.sqi"), "old index");
  testing::write_file(dir.file("echo.sql"), testing::records32({4, 8}));
  testing::write_file(dir.file("tempbase.sqd"), "new data");
  testing::write_file(dir.file("tempbase.sqi"), "new index");
  // Belongs to no area: it serves as the target of the links some cases plant, and as a bystander
  // that has to survive.
  testing::write_file(dir.file("notes.txt"), "a note");
  return testing::squish_entry(dir.path(), "echo");
}

// A packed folder area "net" with its lastread file, and its packed copy "tempbase".
arealist::AreaEntry make_folder(const TempDir& dir) {
  ::mkdir(dir.file("net").c_str(), 0755);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  // The upper-case 7.MSG counts as a message file too. Number 5 is left free so that a case can
  // put a folder under that name.
  for (const char* name : {"1.msg", "2.msg", "3.msg", "7.MSG", "8.msg"}) {
    testing::write_file(dir.file(std::string("net/") + name), std::string("old ") + name);
  }
  // Folder areas keep 16-bit pointers, where the Squish area above has 32-bit ones.
  testing::write_file(dir.file("net/lastread"), testing::records16({4, 8}));
  testing::write_file(dir.file("net/notes.txt"), "a note");
  testing::write_file(dir.file("tempbase/1.msg"), "new 1");
  testing::write_file(dir.file("tempbase/2.msg"), "new 2");
  return testing::folder_entry(dir.path(), "net");
}

// What the discard of the packed copy takes away: the regular files named "tempbase.*"
// (Squish), or the temporary folder's ordinary files and the folder once it is empty,
// and a regular "lastread.tmp" in the area folder.
Snapshot without_packed_copy(Snapshot tree) {
  // The predicate works on snapshot paths relative to the test folder. Only regular files go, so a
  // folder standing at tempbase.sql stays in the expected tree.
  std::erase_if(tree, [](const auto& item) {
    const std::string& path = item.first;
    const bool file = item.second.kind == 'f';
    const bool squish_temp = path.rfind("tempbase.", 0) == 0;
    // "tempbase/" is 9 characters long, so index 9 is the first character of the file name. A
    // further slash means a deeper file, and a leading dot means a hidden one; both stay. For
    // example, "tempbase/1.msg" goes and "tempbase/.hidden" stays.
    const bool folder_temp = path.rfind("tempbase/", 0) == 0 && path.find('/', 9) == std::string::npos &&
                             path.size() > 9 && path[9] != '.';
    return file && (squish_temp || folder_temp || path == "net/lastread.tmp");
  });
  // This has to run after the erase above, since the folder may go only when nothing is left
  // beneath it.
  const bool temp_left = std::any_of(tree.begin(), tree.end(), [](const auto& item) {
    return item.first.rfind("tempbase/", 0) == 0;
  });
  // The count comes before at(), which would throw in the case where the temporary folder was
  // removed beforehand.
  if (!temp_left && tree.count("tempbase") != 0 && tree.at("tempbase").kind == 'd') tree.erase("tempbase");
  return tree;
}

// One way to spoil a good area, with the exact path and reason the check has to report for it. The
// squish flag selects which of the two builders sets the area up.
struct BlockCase {
  const char* what;
  bool squish;
  std::function<void(const TempDir&)> spoil;
  std::string blocking;  // relative to the test folder
  std::string reason;
};

// Symlink fails on an existing name, so the old file is unlinked first; that result is ignored
// because the name may be free, as with other.sqd. The target is expanded through dir.file, so it
// does not depend on the folder the link lies in.
void make_link(const TempDir& dir, const std::string& name, const std::string& target) {
  ::unlink(dir.file(name).c_str());
  ASSERT_EQ(::symlink(dir.file(target).c_str(), dir.file(name).c_str()), 0);
}

// Works for a name in use (echo.sqi) and for a free one (tempbase.sql, net/5.msg), where the
// unlink simply fails. The ASSERT leaves only this helper, not the calling test.
void replace_by_folder(const TempDir& dir, const std::string& name) {
  ::unlink(dir.file(name).c_str());
  ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0);
}

TEST(CheckReplaceable, FindsEveryFileThatCannotBeReplaced) {
  // Builds a spoil step for one name. The inner lambda keeps just the pointer, which is fine
  // because the callers pass string literals.
  auto read_only = [](const char* name) {
    return [name](const TempDir& dir) { testing::chmod_or_fail(dir.file(name), 0444); };
  };
  // Each case spoils one thing, so the first obstacle found is also the only one and the expected
  // path is unambiguous. The trailing slash of "net/" is part of what is compared.
  const BlockCase cases[] = {
      {"read-only .sqd", true, read_only("echo.sqd"), "echo.sqd", "read-only"},
      {"read-only .sqi", true, read_only("echo.sqi"), "echo.sqi", "read-only"},
      {"read-only .sql", true, read_only("echo.sql"), "echo.sql", "read-only"},
      {".sqd is a link", true, [](const TempDir& d) { make_link(d, "echo.sqd", "notes.txt"); }, "echo.sqd",
       "not a regular file"},
      {".sqi is a folder", true, [](const TempDir& d) { replace_by_folder(d, "echo.sqi"); }, "echo.sqi",
       "not a regular file"},
      {".sql is a link", true, [](const TempDir& d) { make_link(d, "echo.sql", "notes.txt"); }, "echo.sql",
       "not a regular file"},
      {"no .sqd", true, [](const TempDir& d) { ::unlink(d.file("echo.sqd").c_str()); }, "echo.sqd", "missing"},
      {"packed copy without data", true, [](const TempDir& d) { ::unlink(d.file("tempbase.sqd").c_str()); },
       "tempbase.sqd", "missing"},
      {"packed copy without index", true, [](const TempDir& d) { ::unlink(d.file("tempbase.sqi").c_str()); },
       "tempbase.sqi", "missing"},
      {"temporary lastread is a folder", true, [](const TempDir& d) { replace_by_folder(d, "tempbase.sql"); },
       "tempbase.sql", "not a regular file"},
      {"read-only lastread", false, read_only("net/lastread"), "net/lastread", "read-only"},
      {"one read-only N.msg", false, read_only("net/3.msg"), "net/3.msg", "read-only"},
      {"a read-only N.MSG", false, read_only("net/7.MSG"), "net/7.MSG", "read-only"},
      {"N.msg is a link", false, [](const TempDir& d) { make_link(d, "net/8.msg", "net/notes.txt"); },
       "net/8.msg", "not a regular file"},
      {"N.msg is a folder", false, [](const TempDir& d) { replace_by_folder(d, "net/5.msg"); }, "net/5.msg",
       "not a regular file"},
      {"lastread is a link", false, [](const TempDir& d) { make_link(d, "net/lastread", "net/notes.txt"); },
       "net/lastread", "not a regular file"},
      {"read-only lastread.tmp", false,
       [](const TempDir& d) {
         // It is the missing write permission that blocks here, not the stale file itself. The
         // refusal still takes the file away, since unlinking needs write permission on the folder
         // and not on the file.
         testing::write_file(d.file("net/lastread.tmp"), "stale");
         testing::chmod_or_fail(d.file("net/lastread.tmp"), 0400);
       },
       "net/lastread.tmp", "read-only"},
      {"area folder read-only", false, read_only("net"), "net/", "folder not writable"},
      {"no temporary folder", false, [](const TempDir& d) { std::filesystem::remove_all(d.file("tempbase")); },
       "tempbase", "missing"},
      {"a packed file's name taken", false,
       [](const TempDir& d) {
         // index.dat is no message file, so the purge would not clear the name, and moving the
         // packed file in would hit a file that is not the area's own.
         testing::write_file(d.file("tempbase/index.dat"), "new");
         testing::write_file(d.file("net/index.dat"), "someone else's");
       },
       "net/index.dat", "name taken"},
  };
  for (const BlockCase& c : cases) {
    TempDir dir;
    const arealist::AreaEntry entry = c.squish ? make_squish(dir) : make_folder(dir);
    c.spoil(dir);
    // Taken after the spoiling, so the planted obstacle is itself part of what has to stay
    // unchanged.
    const Snapshot before = testing::snapshot(dir.path());

    const ReplaceCheck check = check_replaceable(entry);
    EXPECT_FALSE(check.ok) << c.what;
    EXPECT_EQ(check.blocking_path, dir.file(c.blocking)) << c.what;
    EXPECT_EQ(check.reason, c.reason) << c.what;
    EXPECT_EQ(testing::snapshot(dir.path()), before) << c.what << ": the check changed something";

    platform::StringOut console;
    // The same area goes through the whole sequence: it must be refused, lose only its packed copy
    // and report the path and reason the check gave.
    EXPECT_EQ(testing::finish_like_driver(entry, testing::kills_of({1, 2, 3}), console), testing::Finished::refused)
        << c.what;
    EXPECT_EQ(testing::snapshot(dir.path()), without_packed_copy(before)) << c.what;
    EXPECT_EQ(console.text(), "\n Can't replace " + dir.file(c.blocking) + " (" + c.reason + "); area " +
                                  entry.full_path + " left unpacked.\n")
        << c.what;
  }
}

TEST(CheckReplaceable, AcceptsAreasThatCanBeReplaced) {
  const std::pair<const char*, std::function<arealist::AreaEntry(const TempDir&)>> cases[] = {
      {"squish", make_squish},
      {"squish without .sqi and .sql",
       [](const TempDir& d) {
         // The index and the pointer file may be absent, whereas a missing echo.sqd blocks the
         // area in the test above.
         arealist::AreaEntry entry = make_squish(d);
         ::unlink(d.file("echo.sqi").c_str());
         ::unlink(d.file("echo.sql").c_str());
         return entry;
       }},
      {"squish beside read-only and linked files of others",
       [](const TempDir& d) {
         arealist::AreaEntry entry = make_squish(d);
         testing::chmod_or_fail(d.file("notes.txt"), 0444);
         // Shares the .sqd extension but not the base name "echo", so this link must not count as
         // part of the area.
         make_link(d, "other.sqd", "notes.txt");
         return entry;
       }},
      {"folder", make_folder},
      {"folder without lastread, with files the purge leaves",
       [](const TempDir& d) {
         arealist::AreaEntry entry = make_folder(d);
         ::unlink(d.file("net/lastread").c_str());
         testing::chmod_or_fail(d.file("net/notes.txt"), 0444);
         // Hidden, read-only and numbered: it would block the area if the leading dot did not
         // exclude it from the message files.
         testing::write_file(d.file("net/.5.msg"), "hidden");
         testing::chmod_or_fail(d.file("net/.5.msg"), 0444);
         make_link(d, "net/notes.msg", "net/notes.txt");
         ::mkdir(d.file("net/sub").c_str(), 0555);
         testing::write_file(d.file("tempbase/.hidden"), "stays");
         return entry;
       }},
  };
  for (const auto& [what, make] : cases) {
    TempDir dir;
    const arealist::AreaEntry entry = make(dir);
    const ReplaceCheck check = check_replaceable(entry);
    EXPECT_TRUE(check.ok) << what << ": " << check.blocking_path << " " << check.reason;
    // An accepted area also has to leave the path empty, so no stale obstacle is reported.
    EXPECT_EQ(check.blocking_path, "") << what;
  }
}

}  // namespace
}  // namespace zavik::finish
