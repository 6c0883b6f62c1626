// The repair of damaged folder areas, a table of cases: the files of each are written
// byte by byte (each a little later than the one before), the area repaired as zavik-fix
// does, and the folder must then hold exactly the files expected, byte for byte: message
// files too short for their header and second copies moved aside under ".damaged" names,
// a different second message of one number (the one not spelt as most of the folder's
// files are) under a new number after the highest, a lastread file of odd length cut to
// its whole records with its old bytes kept aside. The library then opens the area and
// reads every message, and a second repair finds it sound.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "msgbase/msgbase.h"
#include "repair_rig.h"
#include "support/case_names.h"
#include "support/msg_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;
using repair::RepairResult;

std::string message_bytes(int n, char fill = 'm') {
  FixtureMsgFile m;
  m.to = "User " + std::to_string(n);
  m.subject = "About " + std::to_string(n);
  m.written = {dos_date(2024, 2, n % 28 + 1), dos_time(10, n % 60, 0)};
  m.arrived = m.written;
  m.text = "\x01MSGID: 2:5020/1 " + std::to_string(n) + "\r" + std::string(20 + n, fill) + "\r";
  return msg_file_bytes(m);
}

struct FolderCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // written in this order, each later
  std::map<std::string, std::string> after;                // every file the folder then holds
  std::vector<uint32_t> lost = {};
  uint16_t type = msgbase::AREA_MSGDIR;
};

const std::string kOne = message_bytes(1), kTwo = message_bytes(2), kThree = message_bytes(3);
const std::string kOther = message_bytes(2, 'o');
const std::string kShort = kThree.substr(0, 150);

const FolderCase kCases[] = {
    {.name = "a message file shorter than its header",
     .files = {{"1.msg", kOne}, {"2.msg", kShort}, {"3.msg", kThree}},
     .after = {{"1.msg", kOne}, {"2.msg.damaged", kShort}, {"3.msg", kThree}},
     .lost = {2}},
    {.name = "two files of one number with the same bytes",
     .files = {{"1.msg", kOne}, {"2.msg", kTwo}, {"2.MSG", kTwo}, {"3.msg", kThree}},
     .after = {{"1.msg", kOne}, {"2.msg", kTwo}, {"2.MSG.damaged", kTwo}, {"3.msg", kThree}}},
    {.name = "two files of one number with other messages",
     .files = {{"1.msg", kOne}, {"2.MSG", kOther}, {"2.msg", kTwo}, {"3.msg", kThree}},
     .after = {{"1.msg", kOne}, {"2.msg", kTwo}, {"4.MSG", kOther}, {"3.msg", kThree}}},
    {.name = "two files of one number, the folder spelt in upper case",
     .files = {{"1.MSG", kOne}, {"2.msg", kOther}, {"2.MSG", kTwo}, {"3.MSG", kThree}},
     .after = {{"1.MSG", kOne}, {"2.MSG", kTwo}, {"4.msg", kOther}, {"3.MSG", kThree}}},
    {.name = "a lastread file of odd length",
     .files = {{"1.msg", kOne}, {"lastread", std::string("\x01\0\x02\0\x03", 5)}},
     .after = {{"1.msg", kOne},
               {"lastread", std::string("\x01\0\x02\0", 4)},
               {"lastread.damaged", std::string("\x01\0\x02\0\x03", 5)}}},
    {.name = "two lastread files",
     .files = {{"1.msg", kOne}, {"lastread", std::string("\x01\0", 2)}, {"LASTREAD", std::string("\x02\0", 2)}},
     .after = {{"1.msg", kOne}, {"lastread", std::string("\x01\0", 2)}, {"LASTREAD.damaged", std::string("\x02\0", 2)}}},
    {.name = "an echo folder's short high-water store",
     .files = {{"1.msg", kShort}, {"2.msg", kTwo}},
     .after = {{"1.msg.damaged", kShort}, {"2.msg", kTwo}},
     .type = msgbase::AREA_MSGDIR | msgbase::AREA_ECHO},
};

class FolderRepairTable : public ::testing::TestWithParam<FolderCase> {};

std::map<std::string, std::string> folder_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename()] = read_file(entry.path());
  }
  return files;
}

TEST_P(FolderRepairTable, MovesAsideWhatNoProgramCanRead) {
  const FolderCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir.file("area");
  fs::create_directory(folder);
  time_t stamp = std::time(nullptr) - 1000;
  for (const auto& [name, bytes] : c.files) {
    write_file(folder + "/" + name, bytes);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
    stamp += 10;
  }
  const RepairRun run = run_repair(folder, c.type);
  ASSERT_EQ(run.result, RepairResult::repaired) << run.console;
  EXPECT_EQ(lost_numbers(run.console), c.lost) << run.console;
  EXPECT_EQ(folder_files(folder), c.after) << run.console;

  msgbase::Library library;
  library.library_open(msgbase::LibrarySettings{});
  msgbase::AreaHandle area = library.area_open(folder, msgbase::OPEN_EXISTING, c.type);
  ASSERT_TRUE(area) << library.library_error();
  for (const auto& [name, bytes] : c.after) {
    if (name.size() < 5 || name.find(".damaged") != std::string::npos || name.rfind("lastread", 0) == 0) continue;
    const uint32_t number = uint32_t(std::stoul(name));
    if ((c.type & msgbase::AREA_ECHO) != 0 && number == 1) continue;
    EXPECT_TRUE(area->message_open(msgbase::MSG_READ, number)) << name;
  }
  area.reset();
  const RepairRun again = run_repair(folder, c.type);
  EXPECT_EQ(again.result, RepairResult::sound) << again.console;
}

INSTANTIATE_TEST_SUITE_P(Damage, FolderRepairTable, ::testing::ValuesIn(kCases), ByName());

TEST(FolderRepair, DryRunChangesNothing) {
  TempDir dir;
  const std::string folder = dir.file("area");
  fs::create_directory(folder);
  write_file(folder + "/1.msg", kOne);
  write_file(folder + "/2.msg", kShort);
  const RepairRun run = run_repair(folder, msgbase::AREA_MSGDIR, true);
  EXPECT_EQ(run.result, RepairResult::damaged) << run.console;
  EXPECT_EQ(folder_files(folder), (std::map<std::string, std::string>{{"1.msg", kOne}, {"2.msg", kShort}}));
  EXPECT_NE(run.console.find("A repair would lose 1 message:\n    message 2, 2.msg: it is shorter than a message header\n"),
            std::string::npos)
      << run.console;
}

}  // namespace
}  // namespace zavik::testing
