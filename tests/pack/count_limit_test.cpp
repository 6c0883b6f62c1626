// The count limit in the packing pass: after the age test the oldest survivors by number
// drop until the limit remains; they are killed and listed like any dropped message, their
// texts are never read and no header is read more than twice. An area without an age
// limit shows that in place of the cutoff date.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "pack_rig.h"
#include "support/case_names.h"

namespace zavik::testing {
namespace {

using msgbase::AREA_ECHO;
using msgbase::AREA_MSGDIR;
using msgbase::AREA_SQUISH;
using pack::PackOutcome;

// 'n' a message young enough for the age test, 'o' an old one, '-' a gap, 'x' a number
// that cannot be opened; the first letter is message 1.
struct CountCase {
  const char* name;
  const char* area;
  bool age_limit;
  uint32_t max_messages;
  std::vector<uint32_t> kept;
  std::vector<uint32_t> kills;
  uint32_t killed;
  uint16_t type = AREA_SQUISH;
  bool use_highwater_msg = false;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

const CountCase kCases[] = {
    {"count only: the lowest numbers go", "ooonn", false, 3, {3, 4, 5}, {1, 2}, 2},
    {"count and age: the age test first, then the count", "onnonn", true, 2, {5, 6}, {1, 2, 3, 4}, 4},
    {"fewer survivors than the limit", "onon", true, 10, {2, 4}, {1, 3}, 2},
    {"exactly the limit", "nnn", false, 3, {1, 2, 3}, {}, 0},
    {"a limit of one", "nnnnnnnnnnnn", false, 1, {12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 11},
    {"nothing survives the age test", "oooo", true, 1, {}, {1, 2, 3, 4}, 4},
    {"gaps and messages that do not open are not counted", "nn-nxn", false, 2, {4, 6}, {1, 2, 3, 5}, 3},
    {"-usehw: message 1 of a folder area is no message", "nnnnn", false, 2, {4, 5}, {2, 3}, 3,
     uint16_t(AREA_MSGDIR | AREA_ECHO), true},
    {"a folder area", "nonnn", true, 2, {4, 5}, {1, 2, 3}, 3, AREA_MSGDIR},
};

class CountLimit : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountLimit, KeepsTheNewestSurvivors) {
  const CountCase& c = GetParam();
  PassRig rig(c.type);
  rig.entry.age_limit = c.age_limit;
  rig.entry.max_messages = c.max_messages;
  rig.settings.use_highwater_msg = c.use_highwater_msg;
  const uint32_t high = uint32_t(std::string(c.area).size());
  for (uint32_t number = 1; number <= high; ++number) {
    const char kind = c.area[number - 1];
    if (kind == '-') continue;
    FakeMessage& message = rig.add(number, kind != 'o');
    if (kind == 'x') message.open_error = msgbase::ERR_BAD_MESSAGE;
    message.text = "text " + std::to_string(number);
    // A dropped message's text is never read: reading it would fail the pass.
    if (std::find(c.kept.begin(), c.kept.end(), number) == c.kept.end()) message.body_read_fails = true;
  }
  rig.source().high = high;

  ASSERT_EQ(rig.run().kind, PackOutcome::packed);

  EXPECT_EQ(rig.kills.numbers(), c.kills);
  EXPECT_EQ(rig.counts.copied, uint32_t(c.kept.size()));
  EXPECT_EQ(rig.counts.killed, c.killed);
  FakeBase* temp = rig.library.base(PassRig::kTempPath);
  ASSERT_NE(temp, nullptr);
  std::vector<std::string> texts;
  for (const auto& [number, message] : temp->messages) texts.push_back(message.text);
  std::vector<std::string> expected;
  for (uint32_t number : c.kept) expected.push_back("text " + std::to_string(number));
  EXPECT_EQ(texts, expected);
  std::map<uint32_t, int> opens;
  for (uint32_t number : rig.source().opened) ++opens[number];
  // At most once in each walk: the count, the judgment, the copy.
  for (const auto& [number, times] : opens) EXPECT_LE(times, 3) << "message " << number;
  if (c.use_highwater_msg) {
    EXPECT_EQ(opens.count(1), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CountLimit, ::testing::ValuesIn(kCases), testing::ByName());

// The console and log lines of an area without an age limit say so where the date
// stands; the rest of both lines is as for any area.
TEST(CountLimit, AnAreaWithoutAgeLimitShowsNoCutoffDate) {
  for (bool show_progress : {true, false}) {
    PassRig rig;
    rig.entry.age_limit = false;
    rig.entry.max_messages = 1;
    rig.settings.show_progress = show_progress;
    rig.add(1, false);
    rig.add(2, false);
    ASSERT_EQ(rig.run().kind, PackOutcome::packed);
    const std::string start = " < no age limit  Packing: /mail/echo1  ";
    EXPECT_EQ(rig.console.text(), show_progress ? start + "   0\b\b\b\b   2/1\n" : start + "1 messages killed\n");
    EXPECT_EQ(rig.log.text(), "[stamp]< no age limit /mail/echo1 1 messages killed\n");
  }
}

// With a count limit and an age limit the line shows the cutoff date as always.
TEST(CountLimit, AnAreaWithBothLimitsShowsItsCutoffDate) {
  PassRig rig;
  rig.entry.max_messages = 1;
  rig.add(1, true);
  rig.add(2, true);
  rig.add(3, false);
  ASSERT_EQ(rig.run().kind, PackOutcome::packed);
  EXPECT_EQ(rig.console.text(), rig.announce() + "   0\b\b\b\b   3/1\n");
  EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1 2 messages killed\n");
  EXPECT_EQ(rig.kills.numbers(), (std::vector<uint32_t>{1, 3}));
}

}  // namespace
}  // namespace zavik::testing
