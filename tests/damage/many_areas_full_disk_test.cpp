// A full disk in the middle of a run over many areas (their replacements made durable in
// batches, their packed copies in slots of one directory): every area before the one that
// meets it packed, that one and every later one exactly as it was, the console as the runs
// of those areas one at a time show it, and the next run finishes the job.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "damage_rig.h"
#include "support/many_areas.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

Files tree_of(const std::string& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (relative == "zavik.ctl" || relative == "tosser.lock" || relative == "filler") continue;
    files[relative] = entry.is_regular_file() ? read_file(entry.path().string()) : std::string("<folder>");
    // A JAM base counts its changes, and an area packed once more (with nothing left to
    // drop) counts one more: the one byte range let differ.
    if (relative.ends_with(".jhr") && files[relative].size() >= 12) files[relative].replace(8, 4, 4, '\0');
  }
  return files;
}

struct Case {
  const char* what;
  size_t area;        // the area whose packed copy meets the full disk
  size_t big_text;    // the text of its last message
  uint64_t limit;     // the file-size limit of the child; 0: a small disk instead
  uint64_t left_free = 0;     // on the small disk
  bool copy_folders = false;  // folder areas packed by copying
};

// A mail directory of the case's areas, on a small disk when the case wants one.
struct Place {
  TempDir dir;
  std::unique_ptr<SmallDisk> disk;
  std::string root;

  bool make(const Case& c, const std::vector<ManyArea>& areas) {
    root = dir.path();
    if (c.limit == 0) {
      fs::create_directories(dir.file("disk"));
      disk = SmallDisk::mount(dir.file("disk"), 8 << 20);
      if (!disk) return false;
      root = dir.file("disk");
    }
    for (const ManyArea& area : areas) area.write(root);
    if (disk) disk->fill_leaving(root + "/filler", c.left_free);
    return true;
  }

  WholeRun run(const Case& c, const std::string& list) const {
    write_file(root + "/zavik.ctl", list);
    if (disk) return run_in_process(root, {});
    ChildSetup setup;
    setup.file_size_limit = c.limit;
    setup.copy_folders = c.copy_folders;
    return run_in_child(root, {}, setup);
  }
};

TEST(ManyAreasFullDisk, AreasBeforeTheFullDiskArePackedAndTheRestStayAsTheyWere) {
  const Case cases[] = {
      {"a Squish copy's message larger than the write buffer", 24, 300000, 100000},
      {"a Squish copy written when the base is closed", 24, 30000, 20000},
      {"a JAM copy", 37, 300000, 100000},
      {"a folder area's copy", 26, 100000, 50000, 0, true},
      {"a small disk, a Squish copy", 24, 3 << 20, 0, 2 << 20},
      {"a small disk, a JAM copy", 37, 3 << 20, 0, 2 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ManyArea> areas = many_areas(50);
    ASSERT_EQ(areas[c.area].directory, "echo/");
    areas[c.area].big_text = c.big_text;
    const std::string list = many_areas_list(areas);

    Place place;
    if (!place.make(c, areas)) GTEST_SKIP() << "no tmpfs can be mounted here";
    std::vector<Files> before;
    for (const ManyArea& area : areas) before.push_back(area.own_files(place.root));
    const WholeRun run = place.run(c, list);

    // The same areas packed one at a time, each run alone, up to the first that stops.
    Place alone;
    ASSERT_TRUE(alone.make(c, areas));
    std::string console;
    int exit_code = 0;
    for (const ManyArea& area : areas) {
      WholeRun one = alone.run(c, "2\n" + area.list_line() + "\n");
      std::string shown = one.console.substr(std::string(kStartOfConsole).size());
      if (one.exit_code == 0) shown.resize(shown.size() - std::string("Done!\n").size());
      console += shown;
      exit_code = one.exit_code;
      if (one.exit_code != 0) break;
    }
    EXPECT_EQ(exit_code, 1);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, kStartOfConsole + console);
    // The console shows each area before it whole, and no line of a later one.
    std::string packed_lines;
    for (size_t i = 0; i < c.area; ++i) packed_lines += areas[i].console_line();
    EXPECT_EQ(run.console.substr(0, std::string(kStartOfConsole).size() + packed_lines.size()),
              kStartOfConsole + packed_lines);
    EXPECT_NE(run.console.find(areas[c.area].path()), std::string::npos);
    for (size_t i = c.area + 1; i < areas.size(); ++i) {
      EXPECT_EQ(run.console.find(areas[i].path()), std::string::npos) << areas[i].path();
    }
    EXPECT_EQ(tree_of(place.root), tree_of(alone.root));
    for (size_t i = c.area; i < areas.size(); ++i) {
      EXPECT_EQ(areas[i].own_files(place.root), before[i]) << areas[i].path();
    }
    EXPECT_EQ(leftovers_below(place.root), std::vector<std::string>{});

    // With room again the next run packs what is left; the areas packed already lose
    // nothing more.
    if (place.disk) fs::remove(place.root + "/filler");
    write_file(place.root + "/zavik.ctl", list);
    const WholeRun next = run_in_process(place.root, {});
    std::string lines;
    for (size_t i = 0; i < areas.size(); ++i) {
      ManyArea now = areas[i];
      if (i < c.area) {
        now.messages = areas[i].kept();
        now.keeps_all = true;
        now.jam_base_number = 1;
      }
      lines += now.console_line();
    }
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.console, kStartOfConsole + lines + "Done!\n");
    EXPECT_EQ(leftovers_below(place.root), std::vector<std::string>{});
    TempDir whole;
    for (const ManyArea& area : areas) area.write(whole.path());
    write_file(whole.file("zavik.ctl"), list);
    EXPECT_EQ(run_in_process(whole.path(), {}).exit_code, 0);
    const Files packed = tree_of(place.root), packed_once = tree_of(whole.path());
    std::vector<std::string> differ;
    for (const auto& [path, bytes] : packed) {
      if (!packed_once.contains(path) || packed_once.at(path) != bytes) differ.push_back(path);
    }
    for (const auto& [path, bytes] : packed_once) {
      if (!packed.contains(path)) differ.push_back(path);
    }
    EXPECT_EQ(differ, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zavik::testing
