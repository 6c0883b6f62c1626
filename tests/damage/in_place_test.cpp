// A folder area packed in place against the same area packed by copying: the same
// console, the same files with the same bytes, reply links and lastread pointers
// renumbered alike; and a read-only message stops it before anything changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "damage_rig.h"
#include "support/lastread_records.h"
#include "support/msg_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// Messages 1 to 14 of msg/net/ with gaps, links forward, backward, to dropped messages
// and gaps, lastread pointers, and files that are no messages.
void write_area(const std::string& root) {
  fs::create_directories(root + "/msg/net/sub");
  for (int number = 1; number <= 14; ++number) {
    if (number == 4 || number == 9) continue;  // gaps
    FixtureMsgFile m = folder_message(number, number % 3 != 1, 30 + number);
    m.reply_to = uint16_t(number > 2 ? number - 2 : 0);
    m.next_reply = uint16_t(number % 4 == 0 ? number + 1 : 0);
    m.attributes = uint16_t(0x0100 | number);
    write_msg_file(root + "/msg/net/" + std::to_string(number) + ".msg", m);
  }
  ::chmod((root + "/msg/net/5.msg").c_str(), 0640);
  write_file(root + "/msg/net/lastread", records16({0, 1, 4, 5, 9, 13, 14, 20}));
  write_file(root + "/msg/net/readme.txt", "not a message");
  write_file(root + "/msg/net/sub/3.msg", "in a subfolder");
  write_file(root + "/zavik.ctl", "2\n10 *.msg msg/ net/\n");
}

TEST(InPlace, PacksAFolderAreaExactlyAsCopyingDoes) {
  TempDir copied_dir;
  TempDir in_place_dir;
  write_area(copied_dir.path());
  write_area(in_place_dir.path());
  ChildSetup copying;
  copying.copy_folders = true;
  const WholeRun copied = run_in_child(copied_dir.path(), {"-nocntr"}, copying);
  const WholeRun in_place = run_in_process(in_place_dir.path(), {"-nocntr"});
  EXPECT_EQ(copied.exit_code, 0);
  EXPECT_EQ(in_place.exit_code, 0);
  EXPECT_EQ(in_place.console, copied.console);
  EXPECT_EQ(in_place.console, std::string(kStartOfConsole) + " < 5.6.1994  Packing: msg/net/  4 messages killed\nDone!\n");
  // One difference: a survivor kept in place keeps its own permission bits, where a copy
  // is a new file. Old 5.msg (0640) is now 3.msg.
  Tree kept = snapshot(in_place_dir.path());
  Tree copies = snapshot(copied_dir.path());
  EXPECT_EQ(kept.at("msg/net/3.msg").mode, 0640u);
  EXPECT_EQ(copies.at("msg/net/3.msg").mode, 0644u);
  kept.at("msg/net/3.msg").mode = 0644;
  EXPECT_EQ(kept, copies);
  EXPECT_FALSE(fs::exists(in_place_dir.file("msg/tempbase.job")));
}

TEST(InPlace, ReadOnlyMessageLeavesTheAreaAsItWas) {
  TempDir dir;
  write_area(dir.path());
  ::chmod(dir.file("msg/net/7.msg").c_str(), 0444);
  const Tree before = snapshot(dir.path());
  const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kStartOfConsole) + " < 5.6.1994  Packing: msg/net/  4 messages killed\n" +
                             "\n Can't replace " + dir.file("msg/net/7.msg").substr(dir.path().size() + 1) +
                             " (read-only); area msg/net/ left unpacked.\nDone!\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace zavik::testing
