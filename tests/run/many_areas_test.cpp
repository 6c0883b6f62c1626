// Whole runs over long lists of areas of all three kinds, most of them in one directory, so
// that the packed copies of one directory take several slots (tempbase, tempbase1, ...) and
// the replacements are made durable in more than one batch: the console and log bytes, the
// exit code, and every area as a run over that area alone (in a copy) leaves it. A run that
// ends at a damaged base leaves it and every later area exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "support/many_areas.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

const char kFiredUp[] = " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n";
const char kLogDone[] = " 15.6.1994 10:00:00 Zavik Done!\r\n";
// The line that ends a run at a damaged base, and the one after it that names the repair.
std::string damaged_lines(const std::string& path) {
  return " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix " + path + "\n";
}

// Every file below `root` with its bytes, but for the list, the log and the tosser's lock.
Files tree_of(const std::string& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (relative == "zavik.ctl" || relative == "zavik.log" || relative == "tosser.lock") continue;
    files[relative] = entry.is_regular_file() ? read_file(entry.path().string()) : std::string("<folder>");
  }
  return files;
}

// The areas written below `root`; `read_only` (relative to it), when given, made read-only.
void write_tree(const std::string& root, const std::vector<ManyArea>& areas, const std::string& read_only = "") {
  for (const ManyArea& area : areas) area.write(root);
  if (!read_only.empty()) {
    ASSERT_EQ(chmod((root + "/" + read_only).c_str(), 0444), 0);
  }
}

// What the runs of the list's lines one at a time, each alone, show and leave in a fresh
// copy of the areas: the consoles between the start lines and "Done!" joined, the log
// lines of the areas joined, the exit code of the last run and the files. The runs stop at
// the first that ends with an error, as the run over the whole list does.
struct OneAtATime {
  std::string console;
  std::string log;
  int exit_code = 0;
  Files files;
};

// `extra`, when given, adds to the copy's tree what the areas do not write (links).
OneAtATime one_at_a_time(const std::vector<ManyArea>& areas, const std::vector<std::string>& lines,
                         const std::string& read_only = "",
                         const std::function<void(const std::string&)>& extra = {}) {
  OneAtATime result;
  TempDir copy;
  write_tree(copy.path(), areas, read_only);
  if (extra) extra(copy.path());
  const std::string start = start_of_console();
  for (const std::string& line : lines) {
    write_file(copy.file("zavik.ctl"), "2\n" + line + "\n");
    fs::remove(copy.file("zavik.log"));
    RunResult run = run_zavik_at_noonish(copy, {"-log", "zavik.log"});
    std::string console = run.console;
    EXPECT_EQ(console.substr(0, start.size()), start) << line;
    console.erase(0, start.size());
    if (run.exit_code == 0) {
      EXPECT_EQ(console.substr(console.size() - 6), "Done!\n") << line;
      console.resize(console.size() - 6);
    }
    result.console += console;
    std::string log = read_file(copy.file("zavik.log"));
    EXPECT_EQ(log.substr(0, sizeof kFiredUp - 1), kFiredUp) << line;
    log.erase(0, sizeof kFiredUp - 1);
    if (run.exit_code == 0) log.resize(log.size() - (sizeof kLogDone - 1));
    result.log += log;
    result.exit_code = run.exit_code;
    if (run.exit_code != 0) break;
  }
  if (!read_only.empty()) chmod(copy.file(read_only).c_str(), 0644);
  result.files = tree_of(copy.path());
  return result;
}

// A run over `lines` (the areas written first, and `extra`) shows and leaves what the runs
// of the lines one at a time show and leave, and nothing else; gives the latter.
OneAtATime expect_as_one_at_a_time(const std::vector<ManyArea>& areas, const std::vector<std::string>& lines,
                                   const std::function<void(const std::string&)>& extra = {}) {
  TempDir dir;
  write_tree(dir.path(), areas);
  if (extra) extra(dir.path());
  std::string list = "2\n";
  for (const std::string& line : lines) list += line + "\n";
  write_file(dir.file("zavik.ctl"), list);
  RunResult run = run_zavik_at_noonish(dir, {"-log", "zavik.log"});

  OneAtATime alone = one_at_a_time(areas, lines, "", extra);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + alone.console + "Done!\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")), kFiredUp + alone.log + kLogDone);
  EXPECT_EQ(tree_of(dir.path()), alone.files);
  EXPECT_EQ(leftovers_below(dir.path()), std::vector<std::string>{});
  return alone;
}

std::vector<std::string> lines_of(const std::vector<ManyArea>& areas) {
  std::vector<std::string> lines;
  for (const ManyArea& area : areas) lines.push_back(area.list_line());
  return lines;
}

// 70 areas: squish, JAM and folder areas in echo/ and three other directories; area 20
// does not exist and the data file of area 33 (a Squish base) is read-only.
std::vector<ManyArea> seventy_areas() {
  std::vector<ManyArea> areas = many_areas(70);
  areas[20].missing = true;
  return areas;
}
constexpr size_t kReadOnlyArea = 33;

std::string read_only_file(const std::vector<ManyArea>& areas) {
  EXPECT_EQ(areas[kReadOnlyArea].kind, ManyArea::squish);
  return areas[kReadOnlyArea].directory + areas[kReadOnlyArea].name + ".sqd";
}

// The console and log lines that areas [0, end) show, from what each area holds.
void expected_lines(const std::vector<ManyArea>& areas, size_t end, std::string* console, std::string* log) {
  for (size_t i = 0; i < end; ++i) {
    const ManyArea& area = areas[i];
    if (area.missing) continue;
    *console += area.console_line();
    *log += area.log_line();
    if (i == kReadOnlyArea) {
      *console += "\n Can't replace " + read_only_file(areas) + " (read-only); area " + area.path() + " left unpacked.\n";
    }
  }
}

TEST(ManyAreas, TheAreaMixIsWhatTheTestsNeed) {
  // More than one batch in echo/, every kind there, areas that keep everything, and areas
  // in other directories: else the runs below would not reach what they are for.
  const std::vector<ManyArea> areas = seventy_areas();
  size_t in_echo = 0, keep_all = 0, elsewhere = 0;
  size_t kinds[3] = {};
  for (const ManyArea& area : areas) {
    in_echo += area.directory == "echo/";
    elsewhere += area.directory != "echo/";
    keep_all += area.keeps_all;
    if (area.directory == "echo/") ++kinds[area.kind];
  }
  EXPECT_GT(in_echo, 32u);
  EXPECT_GT(elsewhere, 3u);
  EXPECT_GT(keep_all, 3u);
  for (size_t kind : kinds) EXPECT_GT(kind, 10u);
  EXPECT_TRUE(areas[20].missing);
}

TEST(ManyAreas, RunEndingNormallyShowsAndLeavesWhatEachAreaAloneDoes) {
  const std::vector<ManyArea> areas = seventy_areas();
  const std::string read_only = read_only_file(areas);
  TempDir dir;
  write_tree(dir.path(), areas, read_only);
  write_file(dir.file("zavik.ctl"), many_areas_list(areas));
  const Files read_only_before = areas[kReadOnlyArea].own_files(dir.path());

  RunResult run = run_zavik_at_noonish(dir, {"-log", "zavik.log"});
  chmod(dir.file(read_only).c_str(), 0644);

  std::string console, log;
  expected_lines(areas, areas.size(), &console, &log);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + console + "Done!\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")), kFiredUp + log + kLogDone);

  const OneAtATime alone = one_at_a_time(areas, lines_of(areas), read_only);
  EXPECT_EQ(alone.exit_code, 0);
  EXPECT_EQ(alone.console, console);
  EXPECT_EQ(alone.log, log);
  EXPECT_EQ(tree_of(dir.path()), alone.files);
  EXPECT_EQ(areas[kReadOnlyArea].own_files(dir.path()), read_only_before);
  EXPECT_EQ(leftovers_below(dir.path()), std::vector<std::string>{});
  // Each packed area holds its survivors (the other checks compare runs of Zavik).
  for (const ManyArea& area : areas) {
    if (area.kind != ManyArea::folder || area.missing) continue;
    size_t messages = 0;
    for (const auto& [path, bytes] : area.own_files(dir.path())) messages += path.ends_with(".msg");
    EXPECT_EQ(messages, area.kept()) << area.path();
  }
}

TEST(ManyAreas, RunEndingAtADamagedBaseLeavesItAndEveryLaterAreaAsItWas) {
  std::vector<ManyArea> areas = seventy_areas();
  constexpr size_t kDamagedArea = 39;  // the 40th of 70, in echo/, in the second batch
  ASSERT_EQ(areas[kDamagedArea].kind, ManyArea::squish);
  ASSERT_EQ(areas[kDamagedArea].directory, "echo/");
  areas[kDamagedArea].damaged = true;
  const std::string read_only = read_only_file(areas);
  TempDir dir;
  write_tree(dir.path(), areas, read_only);
  write_file(dir.file("zavik.ctl"), many_areas_list(areas));
  std::vector<Files> before;
  for (const ManyArea& area : areas) before.push_back(area.own_files(dir.path()));

  RunResult run = run_zavik_at_noonish(dir, {"-log", "zavik.log"});
  chmod(dir.file(read_only).c_str(), 0644);

  std::string console, log;
  expected_lines(areas, kDamagedArea, &console, &log);
  EXPECT_EQ(run.exit_code, 1);
  const std::string damaged = damaged_lines(areas[kDamagedArea].path());
  EXPECT_EQ(run.console, start_of_console() + console + damaged);
  EXPECT_EQ(read_file(dir.file("zavik.log")), kFiredUp + log);
  for (size_t i = kDamagedArea; i < areas.size(); ++i) {
    EXPECT_EQ(areas[i].own_files(dir.path()), before[i]) << areas[i].path();
  }
  EXPECT_EQ(areas[kReadOnlyArea].own_files(dir.path()), before[kReadOnlyArea]);

  // Every area before it as a run over it alone packs it; the runs one at a time stop at
  // the damaged base as well.
  const OneAtATime alone = one_at_a_time(areas, lines_of(areas), read_only);
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_EQ(alone.console, console + damaged);
  EXPECT_EQ(alone.log, log);
  EXPECT_EQ(tree_of(dir.path()), alone.files);
  EXPECT_EQ(leftovers_below(dir.path()), std::vector<std::string>{});
}

// A base named twice is packed twice, the second time from what the first left; two
// spellings of one directory name the same areas and share its slots.
TEST(ManyAreas, BasesNamedTwiceArePackedOneAfterTheOther) {
  std::vector<ManyArea> areas = many_areas(6);  // s0, j1, f2, s3, j4, f5 in echo/
  for (ManyArea& area : areas) area.messages = 12;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the same base twice, then again with fewer days",
       {"10 Squish echo/ s0", "10 JAM echo/ j1", "10 Squish echo/ s0", "3 Squish echo/ s0", "3 JAM echo/ j1"}},
      {"echo/ and ./echo/",
       {"10 Squish echo/ s0", "10 Squish ./echo/ s3", "10 *.MSG echo/ f2/", "3 Squish ./echo/ s0",
        "3 *.MSG ./echo/ f2/", "10 JAM ./echo/ j1", "3 JAM echo/ j1", "10 *.MSG echo/ f5/", "2 *.MSG ./echo/ f5/"}},
      {"a directory spelt three ways, every area twice",
       {"10 Squish echo/ s0", "10 JAM ./echo/ j1", "10 *.MSG echo//./ f2/", "10 Squish ./echo/ s3",
        "3 JAM echo//./ j4", "3 Squish echo/ s0", "3 JAM echo/ j1", "3 *.MSG ./echo/ f2/", "2 Squish echo//./ s3",
        "2 JAM ./echo/ j4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OneAtATime alone = expect_as_one_at_a_time(areas, c.lines);
    // The second pass of a base found something more to drop: it did pack twice.
    EXPECT_NE(alone.console.find(" < 12.6.1994  Packing: "), std::string::npos);
  }
}

// One base named by two entries that spell it differently: its directory and name split
// another way, or reached through a link to its directory or (a folder area) to its folder.
// The second entry must find the area as the first packed it, as runs one at a time do;
// packing the untouched area twice would run the second replacement over the first.
TEST(ManyAreas, ABaseSpeltTwoWaysIsPackedOnceItsFirstPackIsInPlace) {
  std::vector<ManyArea> areas = many_areas(6);  // s0, j1, f2, s3, j4, f5 in echo/
  for (ManyArea& area : areas) area.messages = 12;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"directory and name split two ways",
       {"10 Squish echo/ s0", "10 Squish ./ echo/s0", "10 JAM ./ echo/j1", "10 JAM echo/ j1",
        "10 *.MSG echo/ f2/", "10 *.MSG ./ echo/f2/"}},
      {"through a link to the directory",
       {"10 Squish echo/ s0", "10 Squish alias/ s0", "10 JAM alias/ j1", "10 JAM echo/ j1", "10 *.MSG echo/ f2/",
        "10 *.MSG alias/ f2/"}},
      {"through a link to the folder",
       {"10 *.MSG echo/ f2/", "10 *.MSG echo/ f2link/", "10 *.MSG ./ echo/f2link/", "10 *.MSG alias/ f5/",
        "10 *.MSG echo/ f5/"}},
  };
  const auto write_links = [](const std::string& root) {
    fs::create_directory_symlink("echo", root + "/alias");
    fs::create_directory_symlink("f2", root + "/echo/f2link");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OneAtATime alone = expect_as_one_at_a_time(areas, c.lines, write_links);
    // Every base kept its survivors once: the first entry packed it, the second kept all.
    for (const ManyArea& area : areas) {
      if (area.kind != ManyArea::folder) continue;
      size_t messages = 0;
      for (const auto& [path, bytes] : alone.files) {
        messages += path.starts_with(area.path()) && path.ends_with(".msg");
      }
      const bool listed = std::any_of(c.lines.begin(), c.lines.end(), [&](const std::string& line) {
        return line.find(area.name) != std::string::npos || (area.name == "f2" && line.find("f2link") != std::string::npos);
      });
      EXPECT_EQ(messages, listed ? area.kept() : area.messages) << area.path();
    }
  }
}

}  // namespace
}  // namespace zavik::testing
