// A night whose areas fit on the disk one at a time but not all at once: the replacements
// that the batch holds keep the old files of their areas until it is committed, so it is
// committed first when the next packed copy might not fit, or, should the disk fill after
// all, when that copy's write finds it full, and the area is packed again. The console and
// the log are those of a run with room to spare.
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

constexpr size_t kBigText = 1536 << 10;  // each area's last message, which survives

// Four areas of echo/, each about 1.5 MiB, about as much packed.
std::vector<ManyArea> big_areas() {
  std::vector<ManyArea> areas;
  const ManyArea::Kind kinds[] = {ManyArea::squish, ManyArea::jam, ManyArea::squish, ManyArea::jam};
  for (size_t i = 0; i < 4; ++i) {
    ManyArea area;
    area.kind = kinds[i];
    area.directory = "echo/";
    area.name = kinds[i] == ManyArea::squish ? "s" : "j";
    area.name += std::to_string(i);
    area.messages = 12;
    area.big_text = kBigText;
    areas.push_back(area);
  }
  return areas;
}

Files own_files(const std::vector<ManyArea>& areas, const std::string& root) {
  Files files;
  for (const ManyArea& area : areas) files.merge(area.own_files(root));
  return files;
}

struct Night {
  std::string console;
  std::string log;
  Files files;
};

// The run with room to spare, in a plain temporary folder.
Night with_room(const std::vector<ManyArea>& areas) {
  TempDir dir;
  for (const ManyArea& area : areas) area.write(dir.path());
  write_file(dir.file("zavik.ctl"), many_areas_list(areas));
  const WholeRun run = run_in_process(dir.path(), {"-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  return {run.console, read_file(dir.file("zavik.log")), own_files(areas, dir.path())};
}

TEST(Room, ANightThatFitsOneAreaAtATimeFitsWhateverTheBatchHolds) {
  const std::vector<ManyArea> areas = big_areas();
  const Night expected = with_room(areas);
  struct Case {
    const char* what;
    uint64_t left_free;     // before the run
    bool filled_in_a_pass;  // the disk is filled once the third area's pass has begun
  };
  const Case cases[] = {
      // Room for one packed copy beside the areas, not for two: each must wait for the
      // old files of the one before to go.
      {"room for one packed copy at a time", 2560 << 10, false},
      // Room enough as the third pass begins, then another program fills the disk: its
      // copy finds it full while the batch holds the second area, whose old files the
      // commit frees.
      {"the disk filled during a pass", 12 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("disk"));
    std::unique_ptr<SmallDisk> disk = SmallDisk::mount(dir.file("disk"), 20 << 20);
    if (!disk) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string root = dir.file("disk");
    for (const ManyArea& area : areas) area.write(root);
    write_file(root + "/zavik.ctl", many_areas_list(areas));
    disk->fill_leaving(root + "/filler", c.left_free);
    ChildSetup setup;
    if (c.filled_in_a_pass) {
      setup.fill_after = " < 5.6.1994  Packing: " + areas[2].path();
      setup.file_to_fill = root + "/filler2";
      setup.left_free = 256 << 10;
    }
    const WholeRun run = run_in_child(root, {"-log", "zavik.log"}, setup);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, expected.console);
    EXPECT_EQ(read_file(root + "/zavik.log"), expected.log);
    EXPECT_EQ(own_files(areas, root), expected.files);
    EXPECT_EQ(leftovers_below(root), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zavik::testing
