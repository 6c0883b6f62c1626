// The repair of damaged Squish bases, a table of damage: each case builds a base byte by
// byte, damages its bytes, repairs it as zavik-fix does and checks the result with the
// independent checker: a sound base holding exactly the messages whose bytes survived,
// byte for byte, under the ids the damaged base still showed; the lost messages reported
// by number; the damaged files kept aside as they were; the lastread file untouched; and
// a second repair that finds the base sound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "arealist/area_list.h"
#include "finish/journal.h"
#include "msgbase/msgbase.h"
#include "repair_rig.h"
#include "support/case_names.h"
#include "support/fixture_bytes.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;
using repair::RepairResult;

FixtureMessage message(uint32_t id, size_t text_size) {
  FixtureMessage m;
  m.id = id;
  m.from = "Sender " + std::to_string(id);
  m.to = "User " + std::to_string(id);
  m.subject = "About " + std::to_string(id);
  m.arrived = {dos_date(2024, 1, int(id % 28) + 1), dos_time(12, int(id % 60), 0)};
  m.written = m.arrived;
  m.control = "\x01MSGID: 2:5020/1 0000000" + std::to_string(id) + std::string(1, '\0');
  m.text = std::string(text_size, char('a' + id % 26)) + "\r";
  return m;
}

// Ids 1 to 8; 4 was deleted (its frame is free and still holds it). Message 2 has slack,
// a free frame lies before message 6.
FixtureBase sample_base() {
  FixtureBase base;
  for (uint32_t id = 1; id <= 8; ++id) base.messages.push_back(message(id, 40 + 13 * id));
  base.messages[3].deleted = true;
  base.messages[1].slack = 12;
  base.messages[5].free_before = 40;
  base.high_water = 6;
  base.base_name = "RU.SYSOP";
  base.skip_count = 2;
  base.count_limit = 100;
  base.age_limit = 30;
  return base;
}

const std::vector<uint32_t> kLive = {1, 2, 3, 5, 6, 7, 8};

std::string index_record(uint32_t offset, uint32_t id, const FixtureMessage& m) {
  std::string record(12, '\0');
  put32(record, 0, offset);
  put32(record, 4, id);
  put32(record, 8, squish_name_hash(m.to, false));
  return record;
}

struct SquishCase {
  std::string name;
  std::function<void(SquishFiles&, FixtureBase&)> damage;
  std::vector<uint32_t> kept = kLive;     // fixture ids, ascending
  std::map<uint32_t, uint32_t> renumbered = {};  // fixture id -> the id the repair gives it
  std::vector<uint32_t> lost = {};          // as the report numbers them
  bool no_index = false;
  std::function<FixtureBase()> base = sample_base;
};

void zero(std::string& bytes, size_t from, size_t to) { std::fill(bytes.begin() + long(from), bytes.begin() + long(to), '\0'); }

const SquishCase kCases[] = {
    {.name = "the index is missing", .damage = [](SquishFiles&, FixtureBase&) {}, .no_index = true},
    {.name = "the index is cut short", .damage = [](SquishFiles& f, FixtureBase&) { f.sqi.resize(3 * 12 + 5); }},
    {.name = "the index is stale: it names a deleted message and misses the newest",
     .damage =
         [](SquishFiles& f, FixtureBase& b) {
           f.sqi.insert(3 * 12, index_record(f.frames[3], 4, b.messages[3]));
           f.sqi.resize(7 * 12);
         }},
    {.name = "the index is another base's",
     .damage =
         [](SquishFiles& f, FixtureBase&) {
           FixtureBase other;
           for (uint32_t id = 10; id < 17; ++id) other.messages.push_back(message(id, 25 * id));
           f.sqi = build_squish(other).sqi;
         }},
    {.name = "the index is garbage",
     .damage =
         [](SquishFiles& f, FixtureBase&) {
           std::mt19937 random(31);
           for (char& byte : f.sqi) byte = char(random());
         }},
    {.name = "an index record has a wrong hash", .damage = [](SquishFiles& f, FixtureBase&) { f.sqi[2 * 12 + 8] ^= 1; }},
    {.name = "the header counts are wrong",
     .damage =
         [](SquishFiles& f, FixtureBase&) {
           put32(f.sqd, 4, 99);
           put32(f.sqd, 8, 3);
         }},
    {.name = "the header next id is below the highest", .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, 20, 3); }},
    {.name = "the header first and last frame are wrong",
     .damage =
         [](SquishFiles& f, FixtureBase&) {
           put32(f.sqd, 104, f.frames[2]);
           put32(f.sqd, 108, 0);
         }},
    {.name = "the header end of data is wrong",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, 120, uint32_t(f.sqd.size()) + 999); }},
    {.name = "the header size field is wrong", .damage = [](SquishFiles& f, FixtureBase&) { put16(f.sqd, 0, 255); }},
    {.name = "a message link points outside the file",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.frames[1] + 4, 0x7FFFFF00); }},
    {.name = "a message link points into a frame's middle",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.frames[2] + 4, f.frames[4] + 100); }},
    {.name = "the message chain loops",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.frames[6] + 4, f.frames[1]); }},
    {.name = "the message chain skips frames",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.frames[1] + 4, f.frames[4]); }},
    {.name = "a free link points outside the file",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.free_frames[0] + 4, 0x7FFFFF00); }},
    {.name = "the free chain loops",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.free_frames[1] + 4, f.free_frames[0]); }},
    {.name = "the data file is cut inside a message",
     .damage = [](SquishFiles& f, FixtureBase&) { f.sqd.resize(f.frames[6] + 28 + 100); },
     .kept = {1, 2, 3, 5, 6},
     .lost = {7, 8}},
    {.name = "the data file is cut inside a frame header",
     .damage = [](SquishFiles& f, FixtureBase&) { f.sqd.resize(f.frames[7] + 10); },
     .kept = {1, 2, 3, 5, 6, 7},
     .lost = {8}},
    {.name = "the data file is shorter than its header",
     .damage = [](SquishFiles& f, FixtureBase&) { f.sqd.resize(100); },
     .kept = {},
     .lost = kLive},
    {.name = "a frame length runs over the next frame",
     .damage = [](SquishFiles& f,
                  FixtureBase&) { put32(f.sqd, f.frames[2] + 12, get32(f.sqd, f.frames[2] + 12) + 500); }},
    {.name = "a frame length runs past the end of the file",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.frames[7] + 12, 0x00FFFFFF); }},
    {.name = "no chain reaches the last frames and the index is missing",
     .damage = [](SquishFiles& f, FixtureBase&) { put32(f.sqd, f.frames[2] + 4, 0); },
     .no_index = true},
    {.name = "a frame header is zeroed",
     .damage = [](SquishFiles& f, FixtureBase&) { zero(f.sqd, f.frames[2], f.frames[2] + 28); },
     .kept = {1, 2, 5, 6, 7, 8},
     .lost = {3}},
    {.name = "a block is zeroed and the index is missing",
     .damage = [](SquishFiles& f,
                  FixtureBase&) { zero(f.sqd, f.frames[2], std::min<size_t>(f.frames[2] + 512, f.frames[4])); },
     .kept = {1, 2, 5, 6, 7, 8},
     .no_index = true},
    {.name = "a deleted message stays deleted when both chains and the index are lost",
     .damage =
         [](SquishFiles& f, FixtureBase&) {
           for (size_t field : {104, 108, 112, 116}) put32(f.sqd, field, 0);
         },
     .no_index = true},
    {.name = "a message frame on the free chain stays deleted",
     .damage = [](SquishFiles& f, FixtureBase&) { put16(f.sqd, f.frames[3] + 24, 0); }},
    {.name = "a second copy of a message",
     .damage = [](SquishFiles&, FixtureBase&) {},
     .base =
         [] {
           FixtureBase base = sample_base();
           base.messages.push_back(base.messages[5]);
           base.next_id = 9;
           return base;
         }},
    {.name = "two messages under one id",
     .damage = [](SquishFiles&, FixtureBase&) {},
     .kept = {1, 2, 3, 5, 6, 7, 8, 9},
     .base =
         [] {
           FixtureBase base = sample_base();
           FixtureMessage other = message(9, 70);
           other.id = 6;  // the id of another message; it gets a new one
           base.messages.push_back(other);
           base.next_id = 9;
           return base;
         }},
    {.name = "a message without its own id and the index missing",
     .damage = [](SquishFiles&, FixtureBase&) {},
     .renumbered = {{5, 9}},
     .no_index = true,
     .base =
         [] {
           FixtureBase base = sample_base();
           base.messages[4].id_field = false;
           return base;
         }},
};

class SquishRepairTable : public ::testing::TestWithParam<SquishCase> {};

// The fixture message that the repaired base holds as `id`: the base's message of that
// id, or for the two-under-one-id case the one built as id 9.
FixtureMessage expected_message(const FixtureBase& base, uint32_t fixture_id, uint32_t id) {
  std::optional<FixtureMessage> found;
  for (const FixtureMessage& m : base.messages) {
    if (m.deleted) continue;
    const bool named = m.id == fixture_id || m.subject == "About " + std::to_string(fixture_id);
    if (named && (!found || m.subject == "About " + std::to_string(fixture_id))) found = m;
  }
  EXPECT_TRUE(found) << fixture_id;
  FixtureMessage m = found.value_or(FixtureMessage{});
  m.id = id;
  return m;
}

TEST_P(SquishRepairTable, KeepsEveryIntactMessage) {
  const SquishCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("area");
  FixtureBase base = c.base();
  SquishFiles files = build_squish(base);
  c.damage(files, base);
  write_file(path + ".sqd", files.sqd);
  if (!c.no_index) write_file(path + ".sqi", files.sqi);
  const std::string lastread = std::string("\x01\0\0\0\x07\0\0\0\x63\0\0\0", 12);
  write_file(path + ".sql", lastread);

  const RepairRun run = run_repair(path, msgbase::AREA_SQUISH);
  ASSERT_EQ(run.result, RepairResult::repaired) << run.console;
  EXPECT_EQ(lost_numbers(run.console), c.lost) << run.console;

  const SquishReport report = check_squish(path);
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  std::vector<FixtureMessage> expected;
  for (uint32_t id : c.kept) {
    auto renumbered = c.renumbered.find(id);
    expected.push_back(expected_message(base, id, renumbered == c.renumbered.end() ? id : renumbered->second));
  }
  std::sort(expected.begin(), expected.end(), [](const FixtureMessage& a, const FixtureMessage& b) { return a.id < b.id; });
  ASSERT_EQ(report.messages.size(), expected.size()) << run.console;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(expected[i].id));
    EXPECT_EQ(report.messages[i].id, expected[i].id);
    EXPECT_EQ(report.messages[i].header, squish_header_bytes(expected[i]));
    EXPECT_EQ(report.messages[i].control, expected[i].control);
    EXPECT_EQ(report.messages[i].text, expected[i].text);
  }

  // The damaged files beside it as they were; the lastread pointers untouched.
  EXPECT_EQ(read_file(path + ".sqd.damaged"), files.sqd);
  EXPECT_EQ(fs::exists(path + ".sqi.damaged"), !c.no_index);
  if (!c.no_index) {
    EXPECT_EQ(read_file(path + ".sqi.damaged"), files.sqi);
  }
  EXPECT_EQ(read_file(path + ".sql"), lastread);
  EXPECT_FALSE(fs::exists(dir.file("tempbase.sqd")));

  // The library opens it and reads every message; a second repair finds it sound.
  msgbase::Library library;
  library.library_open(msgbase::LibrarySettings{});
  msgbase::AreaHandle area = library.area_open(path, msgbase::OPEN_EXISTING, msgbase::AREA_SQUISH);
  ASSERT_TRUE(area) << library.library_error();
  for (const FixtureMessage& m : expected) EXPECT_TRUE(area->message_open(msgbase::MSG_READ, m.id)) << m.id;
  area.reset();
  const RepairRun again = run_repair(path, msgbase::AREA_SQUISH);
  EXPECT_EQ(again.result, RepairResult::sound) << again.console;
}

INSTANTIATE_TEST_SUITE_P(Damage, SquishRepairTable, ::testing::ValuesIn(kCases), ByName());

// A sound base is left exactly as it is, and so is a damaged one in a dry run.
TEST(SquishRepair, SoundBaseAndDryRunChangeNothing) {
  TempDir dir;
  const std::string path = dir.file("area");
  SquishFiles files = build_squish(sample_base());
  write_squish_files(path, files);
  RepairRun run = run_repair(path, msgbase::AREA_SQUISH);
  EXPECT_EQ(run.result, RepairResult::sound) << run.console;
  EXPECT_EQ(run.console, path + ": sound Squish base, 7 messages; nothing to repair.\n");

  put32(files.sqd, files.frames[1] + 4, 0x7FFFFF00);
  write_squish_files(path, files);
  run = run_repair(path, msgbase::AREA_SQUISH, true);
  EXPECT_EQ(run.result, RepairResult::damaged);
  EXPECT_NE(run.console.find("the message chain: the frame at " + std::to_string(files.frames[1]) +
                             " links to 2147483392, outside the data file"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("Nothing was changed (dry run)"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"area.sqd", "area.sqi"}));
  EXPECT_EQ(read_file(path + ".sqd"), files.sqd);
}

// The rebuilt base keeps the settings of a header that could still be read, and its
// high-water mark and next id.
TEST(SquishRepair, KeepsTheHeaderSettings) {
  TempDir dir;
  const std::string path = dir.file("area");
  SquishFiles files = build_squish(sample_base());
  write_file(path + ".sqd", files.sqd);
  ASSERT_EQ(run_repair(path, msgbase::AREA_SQUISH).result, RepairResult::repaired);
  const std::string header = read_file(path + ".sqd").substr(0, 256);
  EXPECT_EQ(header.substr(24, 8), std::string("RU.SYSOP"));
  EXPECT_EQ(get32(header, 12), 2u);   // skip count
  EXPECT_EQ(get32(header, 16), 6u);   // high-water mark
  EXPECT_EQ(get32(header, 20), 9u);   // next id
  EXPECT_EQ(get32(header, 124), 100u);
  EXPECT_EQ(get16(header, 128), 30u);
}

// Files under the names of the packed copy that no journal explains are another program's
// (or an earlier run's, with maybe the only copy of an area): the repair leaves them and
// the base alone.
TEST(SquishRepair, LeavesFilesUnderThePackedCopysNamesAlone) {
  for (const char* name : {"tempbase.sqd", "tempbase.sql"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.file("area");
    SquishFiles files = build_squish(sample_base());
    write_file(path + ".sqd", files.sqd);
    write_file(dir.file(name), "not ours");
    const RepairRun run = run_repair(path, msgbase::AREA_SQUISH);
    EXPECT_EQ(run.result, RepairResult::failed) << run.console;
    EXPECT_NE(run.console.find(path + ": can't repair the Squish base: " + dir.file("tempbase") +
                               " holds files already"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(read_file(dir.file(name)), "not ours");
    EXPECT_EQ(read_file(path + ".sqd"), files.sqd);
    EXPECT_FALSE(fs::exists(path + ".sqi"));
    EXPECT_FALSE(fs::exists(path + ".sqd.damaged"));
  }
}

// A read-only file of the base is never replaced: the base stays as it was, and so does
// the rest of the folder.
TEST(SquishRepair, LeavesABaseWithAReadOnlyFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("area");
  SquishFiles files = build_squish(sample_base());
  write_squish_files(path, files);
  files.sqi.resize(24);
  write_file(path + ".sqi", files.sqi);
  ASSERT_EQ(::chmod((path + ".sqd").c_str(), 0444), 0);
  const RepairRun run = run_repair(path, msgbase::AREA_SQUISH);
  EXPECT_EQ(run.result, RepairResult::failed) << run.console;
  EXPECT_NE(run.console.find("can't replace " + path + ".sqd (read-only); the base is left as it was.\n"),
            std::string::npos)
      << run.console;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"area.sqd", "area.sqi"}));
  EXPECT_EQ(read_file(path + ".sqi"), files.sqi);
}

// A dry run settles nothing: where a journal records an unfinished replacement of the
// base, its files may be half replaced, and it is not checked.
TEST(SquishRepair, ADryRunLeavesAnUnfinishedReplacementUnchecked) {
  TempDir dir;
  const std::string path = dir.file("area");
  write_squish(path, sample_base());
  const arealist::AreaEntry entry = arealist::entry_at(path, msgbase::AREA_SQUISH);
  const std::string journal = finish::journal_path(entry);
  ASSERT_TRUE(finish::write_journal(journal, finish::journal_of(entry, finish::JournalPhase::replace), false));
  const RepairRun run = run_repair(path, msgbase::AREA_SQUISH, true);
  EXPECT_EQ(run.result, RepairResult::failed) << run.console;
  EXPECT_EQ(run.console, path + ": can't check the Squish base: " + journal +
                             " records an unfinished replacement of it, which a run would finish first.\n");
  EXPECT_TRUE(fs::exists(journal));
}

// A damaged file kept aside earlier keeps its name: the next one takes the next name.
TEST(SquishRepair, KeepsEachDamagedCopyUnderItsOwnName) {
  TempDir dir;
  const std::string path = dir.file("area");
  SquishFiles files = build_squish(sample_base());
  write_file(path + ".sqd", files.sqd);
  write_file(path + ".sqd.damaged", "an earlier damaged copy");
  const RepairRun run = run_repair(path, msgbase::AREA_SQUISH);
  ASSERT_EQ(run.result, RepairResult::repaired) << run.console;
  EXPECT_NE(run.console.find("kept as " + path + ".sqd.damaged.2.\n"), std::string::npos) << run.console;
  EXPECT_EQ(read_file(path + ".sqd.damaged"), "an earlier damaged copy");
  EXPECT_EQ(read_file(path + ".sqd.damaged.2"), files.sqd);
}

}  // namespace
}  // namespace zavik::testing
