// Reply links through a pack of real bases, built byte by byte by the test builders: each
// link of a copied header names the same message under its new number, 0 where that
// message was dropped or never existed, and every other byte of the message is as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "real_base_rig.h"
#include "support/fixture_bytes.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;
using pack::PackOutcome;

const DosStamp kOld{dos_date(1994, 6, 4), dos_time(23, 59, 0)};
const DosStamp kNew{dos_date(1994, 6, 6), dos_time(12, 30, 0)};

// Squish link fields: reply-to at 174, nine reply slots to 213; the id at 214.
constexpr size_t kLinksAt = 174;
constexpr size_t kIdAt = 214;

FixtureMessage linked(uint32_t id, bool survives, uint32_t reply_to, std::vector<uint32_t> replies) {
  FixtureMessage m;
  m.id = id;
  m.from = "From " + std::to_string(id);
  m.to = id % 2 ? "Sysop" : "All";
  m.subject = "Re: thread " + std::to_string(id);
  m.written = {dos_date(1994, 6, 1), dos_time(10, 0, id * 2)};
  m.arrived = survives ? kNew : kOld;
  m.attributes = 0x0100 | (id % 3 == 0 ? 0x0004 : 0);
  m.utc_offset = -60;
  m.reply_to = reply_to;
  for (size_t i = 0; i < replies.size(); ++i) m.replies[i] = replies[i];
  m.control = "\x01MSGID: 2:100/1 " + std::to_string(id) + std::string(1, '\0');
  m.text = "Message " + std::to_string(id) + ".\r";
  return m;
}

struct SquishLinks {
  uint32_t reply_to;
  std::vector<uint32_t> replies;  // the nine slots, zeros after the last listed
};

SquishLinks links_of(const std::string& header) {
  SquishLinks links{get32(header, kLinksAt), {}};
  for (size_t i = 0; i < 9; ++i) links.replies.push_back(get32(header, kLinksAt + 4 + 4 * i));
  return links;
}

std::vector<uint32_t> nine(std::vector<uint32_t> slots) {
  slots.resize(9, 0);
  return slots;
}

// Every message of `packed` against the source message it copies: the header outside the
// link fields (and, where `id_changes`, the id), the control information and the text.
void expect_copies(const SquishReport& packed, const std::vector<const FixtureMessage*>& sources) {
  ASSERT_EQ(packed.messages.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE("packed message " + std::to_string(i + 1));
    const CheckedMessage& copy = packed.messages[i];
    const std::string header = squish_header_bytes(*sources[i]);
    EXPECT_EQ(copy.id, i + 1);
    EXPECT_EQ(copy.header.substr(0, kLinksAt), header.substr(0, kLinksAt));
    EXPECT_EQ(get32(copy.header, kIdAt), i + 1);
    EXPECT_EQ(copy.header.substr(kIdAt + 4), header.substr(kIdAt + 4));
    EXPECT_EQ(copy.control, sources[i]->control);
    EXPECT_EQ(copy.text, sources[i]->text);
  }
}

TEST_F(RealBase, SquishLinksFollowTheirMessagesAndLinksToNoMessageBecomeZero) {
  FixtureBase base;
  base.messages = {
      linked(1, false, 0, {2, 3}),
      linked(2, true, 1, {3, 4, 5, 99}),  // to a survivor, a dropped one, a gap, past the highest
      linked(3, true, 2, {6}),            // backward, and forward
      linked(4, false, 2, {}),
      // 5 is a gap
      linked(6, true, 3, {7, 4, 8, 1, 9, 10, 5, 11, 12}),  // every slot used, some dropped
      linked(7, true, 6, {}),
      linked(8, false, 6, {}),
      linked(9, true, 6, {13}),
      linked(10, true, 4000000000u, {}),
      linked(11, false, 6, {}),
      linked(12, true, 9, {}),
  };
  base.messages[4].slack = 9;
  base.messages[6].free_before = 40;
  write_squish(dir.file("echo"), base);
  const std::string sqd_before = read_file(dir.file("echo.sqd"));

  ASSERT_EQ(run(entry_for("echo", msgbase::AREA_SQUISH)).kind, PackOutcome::packed) << console.text();

  // Survivors 2, 3, 6, 7, 9, 10, 12 become 1 to 7.
  const SquishReport packed = check_squish(dir.file("tempbase"));
  EXPECT_EQ(packed.problems, std::vector<std::string>{});
  const auto& m = base.messages;
  expect_copies(packed, {&m[1], &m[2], &m[4], &m[5], &m[7], &m[8], &m[10]});
  const SquishLinks expected[] = {
      {0, nine({2})},
      {1, nine({3})},
      {2, nine({4, 5, 6, 7})},
      {3, nine({})},
      {3, nine({})},
      {0, nine({})},
      {5, nine({})},
  };
  ASSERT_EQ(packed.messages.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("packed message " + std::to_string(i + 1));
    const SquishLinks links = links_of(packed.messages[i].header);
    EXPECT_EQ(links.reply_to, expected[i].reply_to);
    EXPECT_EQ(links.replies, expected[i].replies);
  }
  EXPECT_TRUE(read_file(dir.file("echo.sqd")) == sqd_before) << "the source changed";
}

// A pack of it would write every byte again (tests/finish/unchanged_test.cpp packs such
// bases both ways): the pass leaves it as it is and makes no packed copy.
TEST_F(RealBase, SquishBaseThatLosesNothingKeepsItsLinksAndEveryByte) {
  FixtureBase base;
  base.messages = {
      linked(1, true, 0, {2, 4}),
      linked(2, true, 1, {3}),
      linked(3, true, 2, {}),
      linked(4, true, 1, {5}),
      linked(5, true, 4, {}),
  };
  base.high_water = 5;
  base.base_name = "ECHO";
  write_squish(dir.file("echo"), base);

  const std::string sqd_before = read_file(dir.file("echo.sqd"));
  const std::string sqi_before = read_file(dir.file("echo.sqi"));
  ASSERT_EQ(run(entry_for("echo", msgbase::AREA_SQUISH)).kind, PackOutcome::unchanged) << console.text();

  EXPECT_EQ(counts.copied, 5u);
  EXPECT_EQ(counts.killed, 0u);
  EXPECT_FALSE(fs::exists(dir.file("tempbase.sqd")));
  EXPECT_TRUE(read_file(dir.file("echo.sqd")) == sqd_before) << "the .sqd changed";
  EXPECT_TRUE(read_file(dir.file("echo.sqi")) == sqi_before) << "the .sqi changed";
}

// Folder link words: reply-to at 184, next reply at 188.
FixtureMsgFile linked_file(bool survives, uint16_t reply_to, uint16_t next_reply, int seed) {
  FixtureMsgFile m;
  m.from = "From " + std::to_string(seed);
  m.subject = "Thread " + std::to_string(seed);
  m.times_read = uint16_t(seed);
  m.cost = uint16_t(seed * 7);
  m.attributes = uint16_t(0x0100 | seed);
  m.written = {dos_date(1994, 6, 1), dos_time(9, 8, seed * 2)};
  m.arrived = survives ? kNew : kOld;
  m.reply_to = reply_to;
  m.next_reply = next_reply;
  m.text = "\x01MSGID: 2:100/1 " + std::to_string(seed) + "\rBody " + std::to_string(seed) + ".\r";
  return m;
}

// A packed message file against its source: every byte but the two link words, which
// must hold `reply_to` and `next_reply`.
void expect_file(const std::string& copy, const std::string& source, uint16_t reply_to, uint16_t next_reply) {
  ASSERT_EQ(copy.size(), source.size());
  EXPECT_EQ(copy.substr(0, 184), source.substr(0, 184));
  EXPECT_EQ(copy.substr(186, 2), source.substr(186, 2)) << "the attributes between the links";
  EXPECT_TRUE(copy.substr(190) == source.substr(190)) << "the text differs";
  EXPECT_EQ(get16(copy, 184), reply_to);
  EXPECT_EQ(get16(copy, 188), next_reply);
}

TEST_F(RealBase, FolderLinksFollowTheirMessagesAndLinksToNoMessageBecomeZero) {
  const std::string folder = dir.file("net");
  fs::create_directory(folder);
  write_msg_file(folder + "/1.msg", linked_file(false, 0, 2, 1));
  write_msg_file(folder + "/2.msg", linked_file(true, 1, 3, 2));  // to a dropped one, and forward
  write_msg_file(folder + "/3.msg", linked_file(true, 2, 6, 3));  // backward, and to a dropped one
  // 4 is a gap
  write_msg_file(folder + "/5.msg", linked_file(true, 4, 7, 5));  // to the gap
  write_msg_file(folder + "/6.msg", linked_file(false, 3, 0, 6));
  write_msg_file(folder + "/7.msg", linked_file(true, 5, 9, 7));  // past the highest
  write_msg_file(folder + "/8.msg", linked_file(true, 0, 0, 8));  // no link at all

  ASSERT_EQ(run(entry_for("net/", msgbase::AREA_MSGDIR)).kind, PackOutcome::packed) << console.text();

  // Survivors 2, 3, 5, 7, 8 become 1 to 5.
  const std::string packed = dir.file("tempbase");
  struct Case {
    int old_number;
    uint16_t reply_to, next_reply;
  };
  const Case cases[] = {{2, 0, 2}, {3, 1, 0}, {5, 0, 4}, {7, 3, 0}, {8, 0, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("old message " + std::to_string(cases[i].old_number));
    expect_file(read_file(packed + "/" + std::to_string(i + 1) + ".msg"),
                read_file(folder + "/" + std::to_string(cases[i].old_number) + ".msg"), cases[i].reply_to,
                cases[i].next_reply);
  }
  EXPECT_FALSE(fs::exists(packed + "/6.msg"));
}

// Packed in place, the pass writes nothing: it lists the dropped numbers and the
// survivors whose header carries a link, with the words as they stand, for the
// replacement to renumber.
TEST_F(RealBase, FolderPackedInPlaceWritesNoCopyAndListsTheLinkedSurvivors) {
  const std::string folder = dir.file("net");
  fs::create_directory(folder);
  write_msg_file(folder + "/1.msg", linked_file(false, 0, 2, 1));
  write_msg_file(folder + "/2.msg", linked_file(true, 1, 3, 2));
  write_msg_file(folder + "/3.msg", linked_file(true, 2, 6, 3));
  write_msg_file(folder + "/5.msg", linked_file(true, 4, 7, 5));
  write_msg_file(folder + "/6.msg", linked_file(false, 3, 0, 6));
  write_msg_file(folder + "/8.msg", linked_file(true, 0, 0, 8));
  auto files = [&] {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) all[entry.path()] = read_file(entry.path());
    }
    return all;
  };
  const auto before = files();
  settings.folders_in_place = true;

  const PackOutcome outcome = run(entry_for("net/", msgbase::AREA_MSGDIR));
  ASSERT_EQ(outcome.kind, PackOutcome::packed) << console.text();
  EXPECT_TRUE(outcome.in_place);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(kills.numbers(), (std::vector<uint32_t>{1, 4, 6, 7}));
  EXPECT_EQ(counts.copied, 4u);
  ASSERT_EQ(outcome.kept_links.size(), 3u);
  const uint32_t numbers[] = {2, 3, 5};
  const uint16_t words[][2] = {{1, 3}, {2, 6}, {4, 7}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcome.kept_links[i].number, numbers[i]);
    EXPECT_EQ(outcome.kept_links[i].reply_to, words[i][0]);
    EXPECT_EQ(outcome.kept_links[i].attributes, uint16_t(0x0100 | numbers[i]));
    EXPECT_EQ(outcome.kept_links[i].next_reply, words[i][1]);
  }
}

// Where the fast way cannot be proved safe, the pass copies as before.
TEST_F(RealBase, FolderNotFitForPackingInPlaceIsCopied) {
  struct Case {
    const char* what;
    bool use_highwater;
    const char* second_name;
  };
  const Case cases[] = {
      {"under -usehw", true, "2.msg"},
      {"extensions spelt two ways", false, "2.MSG"},
  };
  const platform::DateTime start_clock = run_clock;  // the log's stamps move it on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_clock = start_clock;
    fs::remove_all(dir.file("net"));
    fs::remove_all(dir.file("tempbase"));
    fs::create_directory(dir.file("net"));
    write_msg_file(dir.file("net/1.msg"), linked_file(true, 0, 0, 1));
    write_msg_file(dir.file("net/") + c.second_name, linked_file(true, 0, 0, 2));
    settings.folders_in_place = true;
    settings.use_highwater_msg = c.use_highwater;
    const uint16_t type = c.use_highwater ? uint16_t(msgbase::AREA_MSGDIR | msgbase::AREA_ECHO) : msgbase::AREA_MSGDIR;
    const PackOutcome outcome = run(entry_for("net/", type));
    ASSERT_EQ(outcome.kind, PackOutcome::packed) << console.text();
    EXPECT_FALSE(outcome.in_place);
    EXPECT_EQ(counts.copied, 2u - (c.use_highwater ? 1u : 0u)) << console.text();
    EXPECT_TRUE(fs::is_directory(dir.file("tempbase")));
  }
}

TEST_F(RealBase, FolderThatLosesNothingKeepsEveryFileByteForByte) {
  const std::string folder = dir.file("net");
  fs::create_directory(folder);
  write_msg_file(folder + "/1.msg", linked_file(true, 0, 2, 1));
  write_msg_file(folder + "/2.msg", linked_file(true, 1, 3, 2));
  write_msg_file(folder + "/3.msg", linked_file(true, 2, 0, 3));

  ASSERT_EQ(run(entry_for("net/", msgbase::AREA_MSGDIR)).kind, PackOutcome::packed) << console.text();

  for (const char* name : {"1.msg", "2.msg", "3.msg"}) {
    EXPECT_TRUE(read_file(dir.file("tempbase/") + name) == read_file(folder + "/" + name)) << name;
  }
}

TEST_F(RealBase, EchoFolderUnderUseHighWaterNumbersLinksFromTwoAndKeepsTheMarkOutOfThem) {
  const std::string folder = dir.file("echo");
  fs::create_directory(folder);
  FixtureMsgFile mark;
  mark.reply_to = 2;  // the high-water mark, on a message that is dropped: no link
  write_msg_file(folder + "/1.msg", mark);
  write_msg_file(folder + "/2.msg", linked_file(false, 0, 3, 2));
  write_msg_file(folder + "/3.msg", linked_file(true, 2, 4, 3));
  write_msg_file(folder + "/4.msg", linked_file(true, 3, 5, 4));
  write_msg_file(folder + "/5.msg", linked_file(true, 1, 0, 5));  // 1.msg is no message

  settings.use_highwater_msg = true;
  ASSERT_EQ(run(entry_for("echo/", msgbase::AREA_MSGDIR | msgbase::AREA_ECHO)).kind, PackOutcome::packed)
      << console.text();

  // Survivors 3, 4, 5 become 2, 3, 4.
  const std::string packed = dir.file("tempbase");
  expect_file(read_file(packed + "/2.msg"), read_file(folder + "/3.msg"), 0, 3);
  expect_file(read_file(packed + "/3.msg"), read_file(folder + "/4.msg"), 2, 4);
  expect_file(read_file(packed + "/4.msg"), read_file(folder + "/5.msg"), 0, 0);
  EXPECT_EQ(get16(read_file(packed + "/1.msg"), 184), 1u)
      << "the mark keeps its distance below the highest message, as before";
}

}  // namespace
}  // namespace zavik::testing
