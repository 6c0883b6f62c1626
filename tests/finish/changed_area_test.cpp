// A replacement interrupted by a kill, and an area that changed before the next run (a
// tosser wrote new mail into it): the journal records each file its replacement changes,
// and the next run finishes it only over those very files. Journals are written here as
// the text lines they are on the disk, with the files' numbers taken by lstat, not with
// the code under test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "finish/area_files.h"
#include "finish/batch.h"
#include "finish/finish.h"
#include "finish_fixture.h"
#include "platform/file_ops.h"
#include "platform/text_out.h"
#include "support/temp_dir.h"

namespace zavik::finish {
namespace {

using testing::Snapshot;
using testing::TempDir;

// A file's stamp as the journal writes it: DEVICE:INODE:SIZE:SECONDS.NANOSECONDS, or "-".
std::string stamp_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "-";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// What a tosser does to a base: more bytes at the end of the same file.
void append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// What the next run said of the area: that it finished the replacement, that it removed
// the stale packed copy, or that the replacement is blocked at `blocked` (a path).
void expect_said(const std::string& console, const std::string& said, const arealist::AreaEntry& entry,
                 const TempDir& dir, const std::string& blocked) {
  if (said == "finished") {
    EXPECT_EQ(console, " Finished the interrupted replacement of " + entry.full_path + ".\n");
  } else if (said == "stale") {
    EXPECT_EQ(console, " Removed the packed copy of " + entry.full_path + " that " + dir.file("tempbase.job") +
                           " records: the area changed after an interrupted run packed it.\n");
  } else {
    std::string line = " ";
    line += dir.file("tempbase.job") + " records the interrupted replacement of " + entry.full_path + ", but " +
            blocked + " is not as it left it; area left unpacked: look at the area and at " + dir.file("tempbase") +
            ".\n";
    EXPECT_EQ(console, line);
  }
}

// ---------------------------------------------------------------- Squish

constexpr const char* kNames[][2] = {{"echo.sql", "tempbase.sql"}, {"echo.sqd", "tempbase.sqd"},
                                     {"echo.sqi", "tempbase.sqi"}};

// A Squish area "echo" and its packed copy, with the journal that records the replacement
// of its three files (lastread, data, index); then the first `renamed` of them renamed, as
// a run killed there leaves them.
arealist::AreaEntry squish_replacement(const TempDir& dir, int renamed) {
  const char* old_bytes[] = {"old pointers", "old data", "old index"};
  const char* new_bytes[] = {"new pointers", "new data", "new index"};
  std::string records;
  const char* roles[] = {"lastread", "data", "index"};
  for (int i = 0; i < 3; ++i) {
    testing::write_file(dir.file(kNames[i][0]), old_bytes[i]);
    testing::write_file(dir.file(kNames[i][1]), new_bytes[i]);
    records += std::string("record ") + roles[i] + " " + stamp_of(dir.file(kNames[i][0])) + " " +
               stamp_of(dir.file(kNames[i][1])) + "\n";
  }
  const arealist::AreaEntry entry = testing::squish_entry(dir.path(), "echo");
  testing::write_file(dir.file("tempbase.job"), "Zavik tempbase journal 2\narea " + entry.full_path +
                                                    "\ntype 2\nphase replace\nfiles 0\nheld 0\n" + records);
  for (int i = 0; i < renamed; ++i) {
    EXPECT_EQ(::rename(dir.file(kNames[i][1]).c_str(), dir.file(kNames[i][0]).c_str()), 0);
  }
  return entry;
}

TEST(ChangedArea, SquishReplacementMeetsTheAreaAsAKillAndATosserLeftIt) {
  struct Case {
    const char* what;
    int renamed;              // of lastread, data, index, before the kill
    const char* tossed_into;  // the file a tosser then wrote to, or none
    BeginResult::Kind begun;
    const char* said;  // the line, after the area's path (and the journal's)
    // The area's files afterwards: lastread, data, index.
    std::vector<std::string> after;
  };
  const std::string mail = "+new mail";
  const Case cases[] = {
      {"as the kill left it, nothing renamed", 0, nullptr, BeginResult::ready, "finished",
       {"new pointers", "new data", "new index"}},
      {"as the kill left it, the data renamed", 2, nullptr, BeginResult::ready, "finished",
       {"new pointers", "new data", "new index"}},
      // Nothing of the messages was replaced: the packed copy lacks the new mail and goes.
      {"mail tossed into the untouched area", 0, "echo.sqd", BeginResult::ready, "stale",
       {"old pointers", "old data" + mail, "old index"}},
      // The renumbered pointers are in place and fit the packed copy alone: packed afresh,
      // the area would have them renumbered a second time. Left as it is.
      {"mail tossed after the lastread file went in", 1, "echo.sqi", BeginResult::leave_area, "blocked",
       {"new pointers", "old data", "old index" + mail}},
      // Every file was in place already: the mail went into the packed base, which stays.
      {"mail tossed into the replaced area", 3, "echo.sqd", BeginResult::ready, "finished",
       {"new pointers", "new data" + mail, "new index"}},
      // The data was replaced, the index not, and the old index was written to: no file
      // may be renamed over it, and nothing is removed.
      {"mail tossed into a half replaced area", 2, "echo.sqi", BeginResult::leave_area, "blocked",
       {"new pointers", "new data", "old index" + mail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const arealist::AreaEntry entry = squish_replacement(dir, c.renamed);
    if (c.tossed_into != nullptr) append(dir.file(c.tossed_into), mail);
    const Snapshot before = testing::snapshot(dir.path());
    platform::StringOut console;
    const BeginResult begun = begin_pass(entry, console);
    EXPECT_EQ(begun.kind, c.begun) << begun.fatal_message;
    const std::string said = c.said;
    expect_said(console.text(), said, entry, dir, dir.file("echo.sqi"));
    if (said == "blocked") {
      EXPECT_EQ(testing::snapshot(dir.path()), before);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testing::read_file(dir.file(kNames[i][0])), c.after[i]) << kNames[i][0];
    if (said != "blocked") {
      for (const auto& names : kNames) EXPECT_FALSE(platform::path_exists(dir.file(names[1]))) << names[1];
      EXPECT_FALSE(platform::path_exists(dir.file("tempbase.job")));
    }
  }
}

// ---------------------------------------------------------------- folder packed in place

// Messages 1 to 4 of "net"; 1 and 3 are dropped, so the plan renames 2 over 1, removes 3
// and renames 4 to the name 2 that is free by then. `done` of the three steps are carried
// out before the kill.
arealist::AreaEntry folder_plan(const TempDir& dir, int done) {
  ::mkdir(dir.file("net").c_str(), 0755);
  for (int n = 1; n <= 4; ++n) {
    testing::write_file(dir.file("net/" + std::to_string(n) + ".msg"), "message " + std::to_string(n));
  }
  const auto inode = [&](const char* name) { return stamp_of(dir.file(std::string("net/") + name)); };
  const arealist::AreaEntry entry = testing::folder_entry(dir.path(), "net");
  const std::string plan = "replace 2.msg 1.msg " + inode("2.msg") + " " + inode("1.msg") + "\nremove 3.msg " +
                           inode("3.msg") + "\nrename 4.msg 2.msg " + inode("4.msg") + "\n";
  testing::write_file(dir.file("tempbase.job"), "Zavik tempbase journal 2\narea " + entry.full_path +
                                                    "\ntype 1\nphase inplace\nfiles 3\nheld 4\n" + plan);
  const char* steps[][2] = {{"2.msg", "1.msg"}, {"3.msg", nullptr}, {"4.msg", "2.msg"}};
  for (int i = 0; i < done; ++i) {
    const std::string from = dir.file(std::string("net/") + steps[i][0]);
    if (steps[i][1] == nullptr) {
      EXPECT_EQ(::unlink(from.c_str()), 0);
    } else {
      EXPECT_EQ(::rename(from.c_str(), dir.file(std::string("net/") + steps[i][1]).c_str()), 0);
    }
  }
  return entry;
}

TEST(ChangedArea, FolderPlanMeetsTheFolderAsAKillAndATosserLeftIt) {
  struct Case {
    const char* what;
    int done;
    std::vector<std::pair<std::string, std::string>> tossed;  // new files
    const char* said;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"as the kill left it, after one step", 1, {}, "finished", {{"1.msg", "message 2"}, {"2.msg", "message 4"}}},
      // A tosser writes above the highest number it sees; the plan touches none of them.
      // Before the first step the area holds all it held: the plan goes, the area is packed
      // afresh (and the new message's links are renumbered with the rest).
      {"mail tossed before the first step", 0, {{"5.msg", "tossed 5"}}, "stale",
       {{"1.msg", "message 1"}, {"2.msg", "message 2"}, {"3.msg", "message 3"}, {"4.msg", "message 4"},
        {"5.msg", "tossed 5"}}},
      {"mail tossed after two steps", 2, {{"5.msg", "tossed 5"}}, "finished",
       {{"1.msg", "message 2"}, {"2.msg", "message 4"}, {"5.msg", "tossed 5"}}},
      {"mail tossed after the whole plan", 3, {{"3.msg", "tossed 3"}}, "finished",
       {{"1.msg", "message 2"}, {"2.msg", "message 4"}, {"3.msg", "tossed 3"}}},
      // Another program filled the gap that the last rename needs.
      {"mail written under a name the plan needs", 2, {{"2.msg", "written 2"}}, "blocked",
       {{"1.msg", "message 2"}, {"2.msg", "written 2"}, {"4.msg", "message 4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const arealist::AreaEntry entry = folder_plan(dir, c.done);
    for (const auto& [name, bytes] : c.tossed) testing::write_file(dir.file("net/" + name), bytes);
    platform::StringOut console;
    const BeginResult begun = begin_pass(entry, console);
    const std::string said = c.said;
    EXPECT_EQ(begun.kind, said == "blocked" ? BeginResult::leave_area : BeginResult::ready) << begun.fatal_message;
    expect_said(console.text(), said, entry, dir, dir.file("net/2.msg"));
    std::map<std::string, std::string> after;
    for (const auto& [name, entry_now] : testing::snapshot(dir.file("net"))) {
      if (entry_now.kind == 'f') after[name] = entry_now.bytes;
    }
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(platform::path_exists(dir.file("tempbase.job")), said == "blocked");
  }
}

// ---------------------------------------------------------------- during the run

// Between an area's pass and its replacement another program wrote to it (a reader posted
// a message while the batch waited): the packed copy lacks it, so the area is left as it
// is now, with the line of an area that cannot be replaced, and its packed copy goes.
TEST(ChangedArea, AreaWrittenToBeforeItsReplacementIsLeftUnpacked) {
  TempDir dir;
  const char* old_bytes[] = {"old pointers", "old data", "old index"};
  const char* new_bytes[] = {"new pointers", "new data", "new index"};
  for (int i = 0; i < 3; ++i) {
    testing::write_file(dir.file(kNames[i][0]), old_bytes[i]);
    testing::write_file(dir.file(kNames[i][1]), new_bytes[i]);
  }
  const arealist::AreaEntry entry = testing::squish_entry(dir.path(), "echo");
  platform::StringOut console;
  StagedReplacement staged;
  ASSERT_EQ(stage_replacement(entry, area_files(entry), &staged, console), ReplaceResult::replaced);
  append(dir.file("echo.sqd"), "+posted");
  ReplacementBatch batch;
  batch.add(std::move(staged));
  EXPECT_EQ(batch.commit(console), ReplaceResult::left_unpacked);
  EXPECT_EQ(console.text(), "\n Can't replace " + dir.file("echo.sqd") + " (changed since it was packed); area " +
                                entry.full_path + " left unpacked.\n");
  EXPECT_EQ(testing::read_file(dir.file("echo.sqd")), "old data+posted");
  EXPECT_EQ(testing::read_file(dir.file("echo.sqi")), "old index");
  EXPECT_EQ(testing::read_file(dir.file("echo.sql")), "old pointers");
  for (const auto& names : kNames) EXPECT_FALSE(platform::path_exists(dir.file(names[1]))) << names[1];
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase.job")));
}

}  // namespace
}  // namespace zavik::finish
