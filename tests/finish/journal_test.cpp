// The replacement journal "tempbase.job", as the next run meets it: each phase of an
// interrupted replacement is finished from the state a kill left, an interrupted pass is
// cleared, another area's replacement and a damaged journal are left alone. Journals are
// written here as the text lines they are on the disk, not with the code under test.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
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

std::string journal_text(const std::string& area, const char* type, const char* phase, unsigned files = 0) {
  return "Zavik tempbase journal 1\narea " + area + "\ntype " + type + "\nphase " + phase + "\nfiles " +
         std::to_string(files) + "\n";
}

// The files of a folder (relative names) with their bytes; folders and links by kind.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> result;
  for (const auto& [path, entry] : testing::snapshot(folder)) {
    result[path] = entry.kind == 'f' ? entry.bytes : std::string(1, entry.kind);
  }
  return result;
}

// The "type" line holds the library's area type. Journals of earlier versions name the
// kind by a word instead ("squish", "folder"); a run after an upgrade must still finish them.
constexpr const char* kSquishType = "2";
constexpr const char* kFolderType = "1";

// The pass that follows is marked by the slot's journal file, out of effect.
void expect_pass_marked(const TempDir& dir) {
  EXPECT_TRUE(platform::is_regular_file(dir.file("tempbase.job.tmp")));
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase.job")));
}

// ---------------------------------------------------------------- Squish

// The area's files in the order of the renames (lastread, data, index): in lower case, or
// as a base moved from DOS names them.
using SquishNames = std::array<const char*, 3>;
constexpr SquishNames kLowerNames = {"echo.sql", "echo.sqd", "echo.sqi"};
constexpr SquishNames kMovedNames = {"echo.SQL", "echo.SQD", "echo.sqi"};

// A Squish area "echo" whose replacement was killed after `renamed` of its three
// renames (lastread, data, index): the new files not yet renamed are still under their
// temporary names.
arealist::AreaEntry squish_killed_after(const TempDir& dir, int renamed, const char* type = "squish",
                                        const SquishNames& area_names = kLowerNames) {
  const char* names[][2] = {{area_names[0], "tempbase.sql"}, {area_names[1], "tempbase.sqd"},
                            {area_names[2], "tempbase.sqi"}};
  const char* old_bytes[] = {"old pointers", "old data", "old index"};
  const char* new_bytes[] = {"new pointers", "new data", "new index"};
  for (int i = 0; i < 3; ++i) {
    if (i < renamed) {
      testing::write_file(dir.file(names[i][0]), new_bytes[i]);
    } else {
      testing::write_file(dir.file(names[i][0]), old_bytes[i]);
      testing::write_file(dir.file(names[i][1]), new_bytes[i]);
    }
  }
  testing::write_file(dir.file("other.sqd"), "another base");
  const arealist::AreaEntry entry = testing::squish_entry(dir.path(), "echo");
  testing::write_file(dir.file("tempbase.job"), journal_text(entry.full_path, type, "replace"));
  return entry;
}

TEST(ResumeReplacement, SquishIsFinishedFromEveryStateOfItsRenames) {
  // Each file goes back under the name it had, whatever the case of its extension.
  for (const SquishNames& names : {kLowerNames, kMovedNames})
  for (const char* type : {kSquishType, "squish"})
  for (int renamed = 0; renamed <= 3; ++renamed) {
    SCOPED_TRACE(std::string(names[1]) + " " + type + " " + std::to_string(renamed));
    TempDir dir;
    const arealist::AreaEntry entry = squish_killed_after(dir, renamed, type, names);
    platform::StringOut console;
    const BeginResult begun = begin_pass(entry, console);
    EXPECT_EQ(begun.kind, BeginResult::ready) << begun.fatal_message;
    EXPECT_EQ(console.text(), " Finished the interrupted replacement of " + entry.full_path + ".\n");
    Snapshot after = testing::snapshot(dir.path());
    after.erase("tempbase.job.tmp");
    EXPECT_EQ(after, (Snapshot{{names[0], {'f', 0644, "new pointers"}},
                               {names[1], {'f', 0644, "new data"}},
                               {names[2], {'f', 0644, "new index"}},
                               {"other.sqd", {'f', 0644, "another base"}}}));
    // The area is packed again next, and its pass is marked.
    expect_pass_marked(dir);
  }
}

TEST(ResumeReplacement, SquishDataWithoutItsIndexIsNotRenamed) {
  TempDir dir;
  const arealist::AreaEntry entry = squish_killed_after(dir, 1);
  ASSERT_EQ(::unlink(dir.file("tempbase.sqi").c_str()), 0);
  const Snapshot before = testing::snapshot(dir.path());
  platform::StringOut console;
  const BeginResult begun = begin_pass(entry, console);
  EXPECT_EQ(begun.kind, BeginResult::fatal);
  EXPECT_EQ(begun.fatal_message.rfind(" Can't finish the interrupted replacement of " + entry.full_path + " (", 0), 0u)
      << begun.fatal_message;
  EXPECT_NE(begun.fatal_message.find("tempbase.sqi is missing"), std::string::npos) << begun.fatal_message;
  EXPECT_EQ(testing::snapshot(dir.path()), before);
}

// ---------------------------------------------------------------- folder areas

// A folder area "net" with old messages 1, 2, 3, 9, a lastread file (named `lastread`),
// a note and a hidden file, and its packed copy of messages 1 and 2 in "tempbase";
// nothing done yet.
arealist::AreaEntry folder_before_replacement(const TempDir& dir, const std::string& lastread = "lastread") {
  ::mkdir(dir.file("net").c_str(), 0755);
  ::mkdir(dir.file("tempbase").c_str(), 0755);
  for (const char* n : {"1", "2", "3", "9"}) testing::write_file(dir.file(std::string("net/") + n + ".msg"), "old");
  testing::write_file(dir.file("net/" + lastread), "old pointers");
  testing::write_file(dir.file("net/lastread.tmp"), "new pointers");
  testing::write_file(dir.file("net/notes.txt"), "a note");
  testing::write_file(dir.file("net/.hidden"), "hidden");
  testing::write_file(dir.file("tempbase/1.msg"), "new 1");
  testing::write_file(dir.file("tempbase/2.msg"), "new 2");
  return testing::folder_entry(dir.path(), "net");
}

const std::map<std::string, std::string> kFolderReplaced = {{"1.msg", "new 1"},
                                                            {"2.msg", "new 2"},
                                                            {"lastread", "new pointers"},
                                                            {"notes.txt", "a note"},
                                                            {".hidden", "hidden"}};

struct FolderState {
  const char* what;
  const char* phase;
  // What the steps had done before the kill, to the folder whose lastread file has the
  // name given ("LASTREAD" in a folder moved from DOS keeps its name).
  std::function<void(const TempDir&, const std::string&)> kill_left;
};

void rename_or_fail(const TempDir& dir, const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename(dir.file(from).c_str(), dir.file(to).c_str()), 0) << from;
}

TEST(ResumeReplacement, FolderIsFinishedFromEveryPhase) {
  const FolderState states[] = {
      {"purge, nothing done", "purge", [](const TempDir&, const std::string&) {}},
      {"purge, lastread renamed", "purge",
       [](const TempDir& d, const std::string& lastread) { rename_or_fail(d, "net/lastread.tmp", "net/" + lastread); }},
      {"purge, half done", "purge",
       [](const TempDir& d, const std::string& lastread) {
         rename_or_fail(d, "net/lastread.tmp", "net/" + lastread);
         ::unlink(d.file("net/1.msg").c_str());
         ::unlink(d.file("net/3.msg").c_str());
       }},
      {"purge done, journal not yet rewritten", "purge",
       [](const TempDir& d, const std::string& lastread) {
         rename_or_fail(d, "net/lastread.tmp", "net/" + lastread);
         for (const char* n : {"1", "2", "3", "9"}) ::unlink(d.file(std::string("net/") + n + ".msg").c_str());
       }},
      {"move, nothing moved", "move",
       [](const TempDir& d, const std::string& lastread) {
         rename_or_fail(d, "net/lastread.tmp", "net/" + lastread);
         for (const char* n : {"1", "2", "3", "9"}) ::unlink(d.file(std::string("net/") + n + ".msg").c_str());
       }},
      {"move, one moved", "move",
       [](const TempDir& d, const std::string& lastread) {
         rename_or_fail(d, "net/lastread.tmp", "net/" + lastread);
         for (const char* n : {"1", "2", "3", "9"}) ::unlink(d.file(std::string("net/") + n + ".msg").c_str());
         rename_or_fail(d, "tempbase/1.msg", "net/1.msg");
       }},
      {"move, a copy across file systems cut short", "move",
       [](const TempDir& d, const std::string& lastread) {
         rename_or_fail(d, "net/lastread.tmp", "net/" + lastread);
         for (const char* n : {"1", "2", "3", "9"}) ::unlink(d.file(std::string("net/") + n + ".msg").c_str());
         testing::write_file(d.file("net/2.msg"), "ne");
       }},
      {"move, all moved, folder removed", "move",
       [](const TempDir& d, const std::string& lastread) {
         rename_or_fail(d, "net/lastread.tmp", "net/" + lastread);
         for (const char* n : {"1", "2", "3", "9"}) ::unlink(d.file(std::string("net/") + n + ".msg").c_str());
         rename_or_fail(d, "tempbase/1.msg", "net/1.msg");
         rename_or_fail(d, "tempbase/2.msg", "net/2.msg");
         ::rmdir(d.file("tempbase").c_str());
       }},
  };
  for (const char* lastread : {"lastread", "LASTREAD"})
  for (const char* type : {kFolderType, "folder"})
  for (const FolderState& state : states) {
    SCOPED_TRACE(std::string(lastread) + " " + type + " " + state.what);
    TempDir dir;
    const arealist::AreaEntry entry = folder_before_replacement(dir, lastread);
    state.kill_left(dir, lastread);
    testing::write_file(dir.file("tempbase.job"), journal_text(entry.full_path, type, state.phase, 2));
    platform::StringOut console;
    const BeginResult begun = begin_pass(entry, console);
    EXPECT_EQ(begun.kind, BeginResult::ready) << begun.fatal_message;
    EXPECT_EQ(console.text(), " Finished the interrupted replacement of " + entry.full_path + ".\n");
    std::map<std::string, std::string> expected = kFolderReplaced;
    expected.erase("lastread");
    expected[lastread] = "new pointers";
    EXPECT_EQ(contents(dir.file("net")), expected);
    EXPECT_FALSE(platform::path_exists(dir.file("tempbase")));
    expect_pass_marked(dir);
  }
}

TEST(ResumeReplacement, FolderPurgeWaitsForTheWholePackedCopy) {
  // The journal says the packed copy has 3 files; one is gone: no old message may go.
  TempDir dir;
  const arealist::AreaEntry entry = folder_before_replacement(dir);
  testing::write_file(dir.file("tempbase.job"), journal_text(entry.full_path, "folder", "purge", 3));
  const Snapshot before = testing::snapshot(dir.path());
  platform::StringOut console;
  const BeginResult begun = begin_pass(entry, console);
  EXPECT_EQ(begun.kind, BeginResult::fatal);
  EXPECT_NE(begun.fatal_message.find("holds 2 files, the journal says 3"), std::string::npos) << begun.fatal_message;
  EXPECT_NE(begun.fatal_message.find(dir.file("tempbase.job")), std::string::npos) << begun.fatal_message;
  EXPECT_EQ(testing::snapshot(dir.path()), before);
  EXPECT_EQ(console.text(), "");
}

TEST(ResumeReplacement, ReplacementStoppedPartWayIsFinishedByTheNextRun) {
  // The purge stops at a read-only message; once the sysop has mended it, the next run
  // finishes from the journal that the stopped one left.
  TempDir dir;
  const arealist::AreaEntry entry = folder_before_replacement(dir);
  ::unlink(dir.file("net/lastread.tmp").c_str());  // written by the renumbering below
  testing::write_file(dir.file("net/lastread"), testing::records16({1, 3}));
  testing::chmod_or_fail(dir.file("net/3.msg"), 0444);
  platform::StringOut console;
  ASSERT_EQ(renumber_lastread(entry, testing::kills_of({2}), console), LastreadResult::renumbered);
  EXPECT_EQ(replace_base(entry, console), ReplaceResult::disk_full);
  Journal left;
  std::string why;
  ASSERT_EQ(read_journal(dir.file("tempbase.job"), &left, &why), JournalRead::found) << why;
  EXPECT_EQ(left.area, entry.full_path);
  EXPECT_EQ(left.phase, JournalPhase::purge);
  EXPECT_EQ(left.packed_files, 2u);
  EXPECT_TRUE(left.stamped);

  testing::chmod_or_fail(dir.file("net/3.msg"), 0644);
  console.clear();
  EXPECT_EQ(begin_pass(entry, console).kind, BeginResult::ready);
  EXPECT_EQ(console.text(), " Finished the interrupted replacement of " + entry.full_path + ".\n");
  std::map<std::string, std::string> expected = kFolderReplaced;
  expected["lastread"] = testing::records16({1, 2});
  EXPECT_EQ(contents(dir.file("net")), expected);
}

TEST(ReplaceWithJournal, LastreadThatCannotTakeItsPlaceLeavesTheAreaUnpacked) {
  // The first step after the journal fails: nothing of the area has changed yet, so the
  // packed copy and the journal go and the area stays as it was.
  for (bool squish : {true, false}) {
    SCOPED_TRACE(squish ? "squish" : "folder");
    TempDir dir;
    arealist::AreaEntry entry;
    std::string lastread;
    if (squish) {
      entry = squish_killed_after(dir, 0);
      ::unlink(dir.file("tempbase.job").c_str());
      lastread = dir.file("echo.sql");
    } else {
      entry = folder_before_replacement(dir);
      lastread = dir.file("net/lastread");
    }
    testing::write_file(lastread, testing::records16({2}));
    platform::StringOut console;
    ASSERT_EQ(renumber_lastread(entry, testing::kills_of({1}), console), LastreadResult::renumbered);
    // Now something takes the lastread file's place that no file can be renamed over.
    ::unlink(lastread.c_str());
    ASSERT_EQ(::mkdir(lastread.c_str(), 0755), 0);
    testing::write_file(lastread + "/x", "x");
    Snapshot area = testing::snapshot(dir.path());
    std::erase_if(area, [](const auto& item) { return item.first.rfind("tempbase", 0) == 0 ||
                                                      item.first.find("lastread.tmp") != std::string::npos; });

    EXPECT_EQ(replace_base(entry, console), ReplaceResult::left_unpacked);
    const std::string temp = squish ? dir.file("tempbase.sql") : dir.file("net/lastread.tmp");
    EXPECT_EQ(console.text(), "\nCan't rename " + temp + " to " + lastread + ".\n Area " + entry.full_path +
                                  " left unpacked.\n");
    EXPECT_EQ(testing::snapshot(dir.path()), area);
  }
}

// ---------------------------------------------------------------- the pass

TEST(ResumePass, UnfinishedPackedCopyOfAnAreaOfTheDirectoryGoes) {
  struct Case {
    const char* what;
    bool squish;
    bool same_area;
  };
  for (const Case c : {Case{"squish, this area", true, true}, Case{"squish, another area", true, false},
                       Case{"folder, this area", false, true}, Case{"folder, another area", false, false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The area that is packed now, and the one whose pass was killed.
    ::mkdir(dir.file("net").c_str(), 0755);
    ::mkdir(dir.file("old").c_str(), 0755);
    testing::write_file(dir.file("echo.sqd"), "echo data");
    testing::write_file(dir.file("gone.sqd"), "gone data");
    testing::write_file(dir.file("net/1.msg"), "net 1");
    testing::write_file(dir.file("old/1.msg"), "old 1");
    const arealist::AreaEntry now =
        c.squish ? testing::squish_entry(dir.path(), "echo") : testing::folder_entry(dir.path(), "net");
    const arealist::AreaEntry killed =
        c.same_area ? now : c.squish ? testing::squish_entry(dir.path(), "gone") : testing::folder_entry(dir.path(), "old");
    const Snapshot areas = testing::snapshot(dir.path());
    if (c.squish) {
      testing::write_file(dir.file("tempbase.sqd"), "half a base");
      testing::write_file(dir.file("tempbase.sql"), "pointers");
    } else {
      ::mkdir(dir.file("tempbase").c_str(), 0755);
      testing::write_file(dir.file("tempbase/1.msg"), "copied");
      testing::write_file(killed.full_path + "lastread.tmp", "pointers");
    }
    testing::write_file(dir.file("tempbase.job"), journal_text(killed.full_path, c.squish ? "squish" : "folder", "pass"));

    platform::StringOut console;
    EXPECT_EQ(begin_pass(now, console).kind, BeginResult::ready);
    EXPECT_EQ(console.text(),
              " Removed the unfinished packed copy of " + killed.full_path + ", left by an interrupted run.\n");
    Snapshot after = testing::snapshot(dir.path());
    after.erase("tempbase.job.tmp");
    EXPECT_EQ(after, areas);
    expect_pass_marked(dir);
  }
}

TEST(ResumePass, ThePassIsRecordedOnlyForAPackedCopyItMakesItself) {
  TempDir dir;
  testing::write_file(dir.file("echo.sqd"), "echo data");
  // A journal that a killed run was still writing never took effect.
  testing::write_file(dir.file("tempbase.job.tmp"), "Zavik tempbase jou");
  platform::StringOut console;
  // No base: the pass passes the area over.
  EXPECT_EQ(begin_pass(testing::squish_entry(dir.path(), "missing"), console).kind, BeginResult::ready);
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase.job")));
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase.job.tmp")));
  // A tempbase that no journal explains may hold the only copy of an area: the pass
  // refuses it, and no journal may later vouch for it.
  testing::write_file(dir.file("tempbase.sqi"), "");
  EXPECT_EQ(begin_pass(testing::squish_entry(dir.path(), "echo"), console).kind, BeginResult::ready);
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase.job")));
  EXPECT_EQ(console.text(), "");
}

TEST(ResumePass, EndOfThePassAndDiscardTakeOnlyTheirOwnRecord) {
  TempDir dir;
  testing::write_file(dir.file("echo.sqd"), "echo data");
  const arealist::AreaEntry echo = testing::squish_entry(dir.path(), "echo");
  const arealist::AreaEntry other = testing::squish_entry(dir.path(), "other");
  // A pass recorded in the journal (as earlier versions did, and a replacement that steps
  // back does) is ended only by its own area.
  testing::write_file(dir.file("tempbase.job"), journal_text(echo.full_path, "squish", "pass"));
  end_pass(other);
  EXPECT_TRUE(platform::path_exists(dir.file("tempbase.job")));
  end_pass(echo);
  EXPECT_FALSE(platform::path_exists(dir.file("tempbase.job")));

  // While the journal records the area's replacement, its packed copy stays.
  testing::write_file(dir.file("tempbase.sqd"), "new data");
  testing::write_file(dir.file("tempbase.sqi"), "new index");
  testing::write_file(dir.file("tempbase.job"), journal_text(echo.full_path, "squish", "replace"));
  const Snapshot before = testing::snapshot(dir.path());
  discard_temp_base(echo);
  end_pass(echo);
  EXPECT_EQ(testing::snapshot(dir.path()), before);
}

// ---------------------------------------------------------------- left alone

TEST(ResumeJournal, AnotherAreasReplacementIsLeftAlone) {
  TempDir dir;
  const arealist::AreaEntry gone = squish_killed_after(dir, 2);  // "echo", half replaced
  ::mkdir(dir.file("net").c_str(), 0755);
  testing::write_file(dir.file("net/1.msg"), "net 1");
  for (const arealist::AreaEntry& entry : {testing::squish_entry(dir.path(), "other"),
                                           testing::folder_entry(dir.path(), "echo"),
                                           testing::folder_entry(dir.path(), "net")}) {
    SCOPED_TRACE(entry.full_path);
    const Snapshot before = testing::snapshot(dir.path());
    platform::StringOut console;
    EXPECT_EQ(begin_pass(entry, console).kind, BeginResult::leave_area);
    EXPECT_EQ(console.text(), std::string(" ") + dir.file("tempbase.job") + " records the unfinished replacement of " +
                                  gone.full_path + "; area " + entry.full_path + " left unpacked.\n");
    EXPECT_EQ(testing::snapshot(dir.path()), before);
  }
}

// A replacement whose every file is in place already (a power cut took only the removal of
// its journal) holds no other area back: it is done at once, in any slot.
TEST(ResumeJournal, ReplacementWithEveryFileInPlaceIsDoneAtOnce) {
  for (const char* journal : {"tempbase.job", "tempbase5.job"}) {
    SCOPED_TRACE(journal);
    TempDir dir;
    const arealist::AreaEntry echo = squish_killed_after(dir, 3);  // all three renamed
    ::rename(dir.file("tempbase.job").c_str(), dir.file(journal).c_str());
    const arealist::AreaEntry other = testing::squish_entry(dir.path(), "other");
    platform::StringOut console;
    EXPECT_EQ(begin_pass(other, console).kind, BeginResult::ready);
    EXPECT_EQ(console.text(), " Finished the interrupted replacement of " + echo.full_path + ".\n");
    EXPECT_FALSE(platform::path_exists(dir.file(journal)));
    EXPECT_EQ(testing::read_file(dir.file("echo.sqd")), "new data");
  }
}

// A power cut can keep the name of a pass's journal (written without a flush) and lose its
// bytes; every other journal is on the disk before it comes into effect. So an empty one
// records an unfinished pass of an unknown kind: every packed copy under its slot goes.
TEST(ResumeJournal, EmptyJournalIsAPassWhoseBytesWereLost) {
  TempDir dir;
  const arealist::AreaEntry entry = folder_before_replacement(dir);
  testing::write_file(dir.file("tempbase.sqd"), "an unfinished Squish copy");
  testing::write_file(dir.file("tempbase.job"), "");
  platform::StringOut console;
  EXPECT_EQ(begin_pass(entry, console).kind, BeginResult::ready);
  EXPECT_EQ(console.text(), " Removed the unfinished packed copy " + dir.file("tempbase") +
                                ", left by an interrupted run.\n");
  for (const char* gone : {"tempbase", "tempbase.sqd"}) EXPECT_FALSE(platform::path_exists(dir.file(gone))) << gone;
  expect_pass_marked(dir);
  EXPECT_EQ(testing::read_file(dir.file("net/1.msg")), "old");
}

// What a journal records of its files comes back as it was written, also for a folder
// area whose records make it far longer than a few lines.
TEST(ResumeJournal, RecordsOfTheFilesReadBackAsWritten) {
  TempDir dir;
  const arealist::AreaEntry entry = testing::folder_entry(dir.path(), "net");
  Journal written = journal_of(entry, JournalPhase::purge, 400);
  for (uint64_t n = 1; n <= 400; ++n) {
    platform::FileStamp old_file{true, 65024, 1000 + n, 190 + n, 1798939103 + int64_t(n), uint32_t(n * 1000)};
    platform::FileStamp new_file{true, 65024, 5000 + n, 200, -1, 999999999};
    written.files.push_back({std::to_string(n) + ".msg", old_file, n % 2 ? new_file : platform::FileStamp{}});
  }
  ASSERT_TRUE(write_journal(dir.file("tempbase.job"), written, false).is_ok());
  ASSERT_GT(testing::read_file(dir.file("tempbase.job")).size(), 8192u);
  Journal read;
  std::string why;
  ASSERT_EQ(read_journal(dir.file("tempbase.job"), &read, &why), JournalRead::found) << why;
  EXPECT_TRUE(read.stamped);
  EXPECT_EQ(read.phase, JournalPhase::purge);
  EXPECT_EQ(read.packed_files, 400u);
  EXPECT_EQ(read.files, written.files);
}

TEST(ResumeJournal, DamagedJournalStopsTheRunAndNothingIsDeleted) {
  TempDir dir;
  const arealist::AreaEntry entry = folder_before_replacement(dir);
  const std::string area = "area " + entry.full_path + "\n";
  const std::string magic = "Zavik tempbase journal 1\n";
  const std::string magic2 = "Zavik tempbase journal 2\n";
  const std::string good = magic + area + "type folder\nphase purge\nfiles 2\n";
  const struct {
    const char* what;
    std::string text;
    const char* why;
  } cases[] = {
      {"only a line end missing", good.substr(0, good.size() - 1), "does not end with a line end"},
      {"cut short", good.substr(0, good.size() - 3), "does not end with a line end"},
      {"another program's", "tempbase journal\n" + area + "type folder\nphase purge\nfiles 2\n",
       "not a journal of this program"},
      {"a line missing", magic + area + "type folder\nfiles 2\n", "a line is missing or out of place"},
      {"a line too many", good + "files 2\n", "a line is missing or out of place"},
      {"lines swapped", magic + area + "phase purge\ntype folder\nfiles 2\n", "a line is missing or out of place"},
      {"no path", magic + "area \ntype folder\nphase purge\nfiles 2\n", "no usable path"},
      {"unknown phase", magic + area + "type folder\nphase copy\nfiles 2\n", "unknown phase"},
      {"unknown type", magic + area + "type jam\nphase pass\nfiles 0\n", "unknown type"},
      {"unknown type number", magic + area + "type 3\nphase pass\nfiles 0\n", "unknown type"},
      {"type number too large", magic + area + "type 65537\nphase pass\nfiles 0\n", "unknown type"},
      {"type number of the other kind", magic + area + "type 2\nphase purge\nfiles 2\n", "phase and type disagree"},
      {"phase of the other kind", magic + area + "type folder\nphase replace\nfiles 0\n", "phase and type disagree"},
      {"count no number", magic + area + "type folder\nphase purge\nfiles 2x\n", "not a number"},
      {"folder path without /", magic + "area " + dir.file("net") + "\ntype folder\nphase purge\nfiles 2\n",
       "must end with /"},
      // Only a folder area's journal (its plan or the records of its files) is long.
      {"too large", magic + area + "type squish\nphase replace\nfiles 0\n" + std::string(9000, '\n'), "too large"},
      // The plan of a pack in place: one step a line, on message files only.
      {"plan shorter than its count", magic + area + "type folder\nphase inplace\nfiles 2\nremove 1.msg\n",
       "a line is missing or out of place"},
      {"plan step on another file", magic + area + "type folder\nphase inplace\nfiles 1\nremove lastread\n",
       "a step of the plan cannot be read"},
      {"plan rename to another file", magic + area + "type folder\nphase inplace\nfiles 1\nrename 2.msg ../2.msg\n",
       "a step of the plan cannot be read"},
      {"plan links not numbers", magic + area + "type folder\nphase inplace\nfiles 1\nlinks 2.msg 1 x 0\n",
       "a step of the plan cannot be read"},
      {"plan step unknown", magic + area + "type folder\nphase inplace\nfiles 1\ncopy 2.msg 1.msg\n",
       "a step of the plan cannot be read"},
      // Version 2 records the files it changes.
      {"no count of held files", magic2 + area + "type folder\nphase purge\nfiles 2\n",
       "a line is missing or out of place"},
      {"held files no number", magic2 + area + "type folder\nphase purge\nfiles 2\nheld x\n", "not a number"},
      {"record of a file cut", magic2 + area + "type folder\nphase purge\nfiles 2\nheld 0\nrecord 1.msg 1:2:3 -\n",
       "a record of a file cannot be read"},
      {"record with a time out of range",
       magic2 + area + "type folder\nphase purge\nfiles 2\nheld 0\nrecord 1.msg 1:2:3:4.1000000000 -\n",
       "a record of a file cannot be read"},
      {"plan step without its file's number",
       magic2 + area + "type folder\nphase inplace\nfiles 1\nheld 1\nremove 1.msg\n",
       "a step of the plan cannot be read"},
      {"plan links without the links they change",
       magic2 + area + "type folder\nphase inplace\nfiles 1\nheld 1\nlinks 2.msg 1 0 0 7\n",
       "a step of the plan cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(dir.file("tempbase.job"), c.text);
    const Snapshot before = testing::snapshot(dir.path());
    platform::StringOut console;
    const BeginResult begun = begin_pass(entry, console);
    EXPECT_EQ(begun.kind, BeginResult::fatal);
    EXPECT_EQ(begun.fatal_message.rfind(" Can't read " + dir.file("tempbase.job") + " (", 0), 0u) << begun.fatal_message;
    EXPECT_NE(begun.fatal_message.find(c.why), std::string::npos) << begun.fatal_message;
    EXPECT_EQ(testing::snapshot(dir.path()), before);
    EXPECT_EQ(console.text(), "");
  }
  // A journal that cannot be read at all.
  ::unlink(dir.file("tempbase.job").c_str());
  ASSERT_EQ(::mkdir(dir.file("tempbase.job").c_str(), 0755), 0);
  const Snapshot before = testing::snapshot(dir.path());
  platform::StringOut console;
  EXPECT_EQ(begin_pass(entry, console).kind, BeginResult::fatal);
  EXPECT_EQ(testing::snapshot(dir.path()), before);
}

}  // namespace
}  // namespace zavik::finish
