// The repair of damaged JAM bases, a table of damage: each case builds a base byte by
// byte, damages its bytes, repairs it as zavik-fix does and checks the result with the
// independent checker: a sound base holding exactly the messages whose bytes survived
// (fixed header, subfields and text byte for byte but for the number and text offset the
// base owns), under the numbers the damaged base still showed, with the recipient CRCs
// of their names in the index; deleted headers still gone; the lost messages reported by
// number; the damaged files kept aside as they were; the lastread file untouched; and a
// second repair that finds the base sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "msgbase/msgbase.h"
#include "repair_rig.h"
#include "support/case_names.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;
using repair::RepairResult;

JamFixtureMessage jam_message(uint32_t n) {
  JamFixtureMessage m;
  const std::string msgid = "2:5020/1 0000000" + std::to_string(n);
  m.subfields = {{2, "Sender " + std::to_string(n)}, {3, "User " + std::to_string(n)}, {6, "About " + std::to_string(n)},
                 {4, msgid}};
  m.msgid_crc = jam_crc(msgid);
  m.written = jam_seconds(2024, 1, int(n), 12, 0, 0);
  m.processed = m.written + 60;
  m.text = std::string(30 + 11 * n, char('a' + n)) + "\r";
  return m;
}

// Positions 0 to 7 are numbers 5 to 12: 8 is deleted, 10 a gap, 11 was written anew
// (a deleted older copy of its header stands before it); 7 has free text before it.
JamFixtureBase sample_base() {
  JamFixtureBase base;
  for (uint32_t n = 0; n < 8; ++n) base.messages.push_back(jam_message(n + 1));
  base.messages[3].deleted = true;
  base.messages[5].gap = true;
  base.messages[6].old_copy = true;
  base.messages[2].free_text_before = 17;
  base.base_number = 5;
  base.created = 700000000;
  base.mod_counter = 41;
  base.password_crc = 0x12345678;
  base.reserved = "kept";
  base.lastread = jam_lastread_record(jam_crc("sysop"), 1, 7, 9) + jam_lastread_record(0xFFFFFFFF, 0xFFFFFFFF, 0, 0);
  return base;
}

const std::vector<uint32_t> kLive = {5, 6, 7, 9, 11, 12};

struct JamCase {
  std::string name;
  std::function<void(JamFiles&)> damage;
  std::vector<uint32_t> kept = kLive;  // numbers, ascending (the fixture's position + 5)
  std::vector<uint32_t> lost = {};
  bool no_index = false;
  std::function<JamFixtureBase()> base = sample_base;
};

void zero(std::string& bytes, size_t from, size_t to) { std::fill(bytes.begin() + long(from), bytes.begin() + long(to), '\0'); }

const JamCase kCases[] = {
    {.name = "the index is missing", .damage = [](JamFiles&) {}, .no_index = true},
    {.name = "the index is cut short", .damage = [](JamFiles& f) { f.jdx.resize(3 * 8 + 3); }},
    {.name = "the index is garbage",
     .damage =
         [](JamFiles& f) {
           std::mt19937 random(7);
           for (char& byte : f.jdx) byte = char(random());
         }},
    {.name = "every recipient CRC in the index is wrong",
     .damage =
         [](JamFiles& f) {
           for (size_t at = 0; at < f.jdx.size(); at += 8) {
             if (get32(f.jdx, at) != 0xFFFFFFFF) put32(f.jdx, at, get32(f.jdx, at) & 0x7FFFFFFF);
           }
         }},
    {.name = "the active count is wrong", .damage = [](JamFiles& f) { put32(f.jhr, 12, 77); }},
    {.name = "the base number is wrong", .damage = [](JamFiles& f) { put32(f.jhr, 20, 1); }},
    {.name = "the base number is 0 and the index is missing",
     .damage = [](JamFiles& f) { put32(f.jhr, 20, 0); },
     .no_index = true},
    {.name = "a header's subfields run past its length",
     .damage = [](JamFiles& f) { put32(f.jhr, f.header_offsets[2] + 76 + 4, 5000); },
     .kept = {5, 6, 9, 11, 12},
     .lost = {7}},
    {.name = "a header's text lies outside the text file",
     .damage = [](JamFiles& f) { put32(f.jhr, f.header_offsets[1] + 60, 0x00FFFFFF); },
     .kept = {5, 7, 9, 11, 12},
     .lost = {6}},
    {.name = "the text file is cut",
     .damage = [](JamFiles& f) { f.jdt.resize(get32(f.jhr, f.header_offsets[6] + 60) + 5); },
     .kept = {5, 6, 7, 9},
     .lost = {11, 12}},
    {.name = "the header file is cut",
     .damage = [](JamFiles& f) { f.jhr.resize(f.header_offsets[6] + 30); },
     .kept = {5, 6, 7, 9},
     .lost = {11, 12}},
    {.name = "a header's signature is zeroed",
     .damage = [](JamFiles& f) { zero(f.jhr, f.header_offsets[1], f.header_offsets[1] + 4); },
     .kept = {5, 7, 9, 11, 12},
     .lost = {6}},
    {.name = "a block is zeroed and the index is missing",
     .damage = [](JamFiles& f) { zero(f.jhr, f.header_offsets[1], f.header_offsets[1] + 40); },
     .kept = {5, 7, 9, 11, 12},
     .no_index = true},
    {.name = "an old copy of a header was not marked deleted",
     .damage =
         [](JamFiles& f) {
           const size_t old_copy = f.jhr.rfind(std::string("JAM\0\1\0", 6), f.header_offsets[6] - 1);
           put32(f.jhr, old_copy + 52, get32(f.jhr, old_copy + 52) & 0x7FFFFFFF);
         }},
    {.name = "an old copy was not marked deleted and the index is missing",
     .damage =
         [](JamFiles& f) {
           const size_t old_copy = f.jhr.rfind(std::string("JAM\0\1\0", 6), f.header_offsets[6] - 1);
           put32(f.jhr, old_copy + 52, get32(f.jhr, old_copy + 52) & 0x7FFFFFFF);
         },
     .no_index = true},
    {.name = "a header the index holds a gap for stays deleted",
     .damage =
         [](JamFiles& f) {
           // Message 9's record turned into a gap, as a program that deletes by the index
           // alone leaves it; its header is not marked deleted.
           put32(f.jdx, 4 * 8, 0xFFFFFFFF);
           put32(f.jdx, 4 * 8 + 4, 0xFFFFFFFF);
           put32(f.jhr, 12, get32(f.jhr, 12) - 1);
           put32(f.jdx, 0, 0x12345678);  // and the damage that calls for the repair
         },
     .kept = {5, 6, 7, 11, 12}},
};

class JamRepairTable : public ::testing::TestWithParam<JamCase> {};

std::string subfield_bytes(const JamFixtureMessage& m) {
  std::string bytes;
  for (const JamSubfield& subfield : m.subfields) bytes += jam_subfield_bytes(subfield);
  return bytes;
}

TEST_P(JamRepairTable, KeepsEveryIntactMessage) {
  const JamCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("area");
  const JamFixtureBase base = c.base();
  JamFiles files = build_jam(base);
  c.damage(files);
  write_file(path + ".jhr", files.jhr);
  write_file(path + ".jdt", files.jdt);
  if (!c.no_index) write_file(path + ".jdx", files.jdx);
  write_file(path + ".jlr", *files.jlr);

  const RepairRun run = run_repair(path, msgbase::AREA_JAM);
  ASSERT_EQ(run.result, RepairResult::repaired) << run.console;
  EXPECT_EQ(lost_numbers(run.console), c.lost) << run.console;

  const JamReport report = check_jam(path);
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_EQ(report.unused_header_bytes, 0u);
  EXPECT_EQ(report.unused_text_bytes, 0u);
  ASSERT_EQ(report.messages.size(), c.kept.size()) << run.console;
  for (size_t i = 0; i < c.kept.size(); ++i) {
    const uint32_t number = c.kept[i];
    SCOPED_TRACE("message " + std::to_string(number));
    const JamFixtureMessage& m = base.messages[number - base.base_number];
    const JamCheckedMessage& got = report.messages[i];
    EXPECT_EQ(got.number, number);
    EXPECT_EQ(got.fixed, jam_fixed_header(m, number, uint32_t(subfield_bytes(m).size()), get32(got.fixed, 60)));
    EXPECT_EQ(got.subfields, subfield_bytes(m));
    EXPECT_EQ(got.text, m.text);
    EXPECT_EQ(got.index_crc, jam_crc(m.subfields[1].data));
  }
  // The base header keeps the settings of the damaged one and counts one change more.
  EXPECT_EQ(get32(report.header, 4), base.created);
  EXPECT_EQ(get32(report.header, 16), base.password_crc);
  EXPECT_EQ(report.header.substr(24, 4), "kept");

  EXPECT_EQ(read_file(path + ".jhr.damaged"), files.jhr);
  EXPECT_EQ(read_file(path + ".jdt.damaged"), files.jdt);
  EXPECT_EQ(fs::exists(path + ".jdx.damaged"), !c.no_index);
  EXPECT_EQ(read_file(path + ".jlr"), *files.jlr);
  EXPECT_FALSE(fs::exists(dir.file("tempbase.jhr")));

  msgbase::Library library;
  library.library_open(msgbase::LibrarySettings{});
  msgbase::AreaHandle area = library.area_open(path, msgbase::OPEN_EXISTING, msgbase::AREA_JAM);
  ASSERT_TRUE(area) << library.library_error();
  for (uint32_t number : c.kept) EXPECT_TRUE(area->message_open(msgbase::MSG_READ, number)) << number;
  area.reset();
  const RepairRun again = run_repair(path, msgbase::AREA_JAM);
  EXPECT_EQ(again.result, RepairResult::sound) << again.console;
}

INSTANTIATE_TEST_SUITE_P(Damage, JamRepairTable, ::testing::ValuesIn(kCases), ByName());

TEST(JamRepair, SoundBaseIsLeftAsItIs) {
  TempDir dir;
  const std::string path = dir.file("area");
  const JamFiles files = build_jam(sample_base());
  write_jam_files(path, files);
  const RepairRun run = run_repair(path, msgbase::AREA_JAM);
  EXPECT_EQ(run.result, RepairResult::sound) << run.console;
  EXPECT_EQ(read_file(path + ".jhr"), files.jhr);
  EXPECT_EQ(read_file(path + ".jdx"), files.jdx);
  EXPECT_FALSE(fs::exists(path + ".jhr.damaged"));
}

// The modification counter of the rebuilt base is one above the damaged one's.
TEST(JamRepair, CountsTheRepairAsAChange) {
  TempDir dir;
  const std::string path = dir.file("area");
  JamFiles files = build_jam(sample_base());
  files.jdx.clear();
  write_jam_files(path, files);
  ASSERT_EQ(run_repair(path, msgbase::AREA_JAM).result, RepairResult::repaired);
  EXPECT_EQ(get32(read_file(path + ".jhr"), 8), 42u);
  EXPECT_EQ(get32(read_file(path + ".jhr"), 20), 5u);
}

}  // namespace
}  // namespace zavik::testing
