// The packing pass over fake areas: what reaches the console, the log, the KillList and
// the temporary base, in which order the areas are handled, and the high-water mark.
#include <gtest/gtest.h>

#include <algorithm>

#include <numeric>

#include "pack_rig.h"

namespace zavik::testing {
namespace {

using msgbase::AREA_ECHO;
using msgbase::AREA_MSGDIR;
using msgbase::AREA_SQUISH;
using pack::PackOutcome;

// Both ends are included: numbers(1, 4) gives 1, 2, 3, 4. The caller passes a last number not
// below the first.
std::vector<uint32_t> numbers(uint32_t first, uint32_t last) {
  std::vector<uint32_t> all(last - first + 1);
  std::iota(all.begin(), all.end(), first);
  return all;
}

// The header of a copy as the source's, but for its reply links (their own test below).
void expect_copy(const FakeMessage& copy, const FakeMessage& original) {
  // Works on a copy of the header. The 40 bytes from 174 on are the reply-to number and nine reply
  // slots of four bytes each (4 + 9 * 4); the folder header holds its links in two further pairs
  // of bytes. A change in another byte still fails the comparison.
  auto without_links = [](msgbase::MessageHeader header) {
    std::fill(header.bytes.begin() + 174, header.bytes.begin() + 214, uint8_t(0));
    for (size_t at : {184, 185, 188, 189}) header.folder_header[at] = 0;
    return header;
  };
  EXPECT_EQ(without_links(copy.header).bytes, without_links(original.header).bytes);
  EXPECT_EQ(copy.header.has_folder_header, original.header.has_folder_header);
  EXPECT_EQ(without_links(copy.header).folder_header, without_links(original.header).folder_header);
  EXPECT_TRUE(copy.control == original.control) << "control differs";
  EXPECT_TRUE(copy.text == original.text) << "text differs";
  EXPECT_TRUE(copy.finished);
}

TEST(PackPass, SmallAreaKeepsTheSurvivorsInOrderAndListsTheRest) {
  PassRig rig;
  rig.add(1, false);
  FakeMessage& second = rig.add(2, true);
  second.control = kSmallControl;
  second.text = kSmallText;
  // Arrived on the cutoff day: within its first minute it goes, from 00:01 on it stays.
  rig.source().messages[3].header = header_arrived(5, 6, 1994, 0, 0, 58, 3);
  FakeMessage& fourth = rig.source().messages[4];
  fourth.header = header_arrived(5, 6, 1994, 0, 1, 0, 4);
  fourth.header.has_folder_header = true;
  fourth.header.folder_header.fill(0x5A);
  // The lengths are given explicitly because both strings hold zero bytes; built from a plain
  // literal they would end at the first one, and the test could not see a copy cut short there.
  fourth.control = std::string("\x01PID: x\0\0", 9);
  fourth.text = std::string("a\0b\r\n\x1a", 6);
  // Messages 3 and 4 were put in directly, which leaves the highest number alone; this call raises
  // it to 5.
  rig.add(5, false);
  rig.source().high_water = 5;
  for (uint32_t n : {7u, 8u, 9u}) rig.kills.append(n);  // left over from an earlier area

  const PackOutcome outcome = rig.run();

  EXPECT_EQ(outcome.kind, PackOutcome::packed);
  EXPECT_EQ(rig.console.text(), rig.announce() + "   0\b\b\b\b   5/2\n");
  EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1 3 messages killed\n");
  EXPECT_EQ(rig.kills.numbers(), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(rig.counts.high_at_start, 5u);
  EXPECT_EQ(rig.counts.copied, 2u);
  EXPECT_EQ(rig.counts.killed, 3u);
  EXPECT_EQ(rig.counts.gaps, 0u);

  FakeBase* temp = rig.library.base(PassRig::kTempPath);
  ASSERT_NE(temp, nullptr);
  ASSERT_EQ(temp->messages.size(), 2u);
  expect_copy(temp->messages.at(1), second);
  expect_copy(temp->messages.at(2), fourth);
  EXPECT_EQ(temp->messages.at(1).whole_writes, 1);
  EXPECT_FALSE(temp->messages.at(1).in_pieces);
  // The source's mark is at its highest, 5 of 5, so the copy's is at 2 of 2.
  EXPECT_EQ(temp->high_water, 2u);
  // Every header is read, then each survivor again to be copied.
  EXPECT_EQ(rig.source().opened, (std::vector<uint32_t>{1, 2, 3, 4, 5, 2, 4}));
}

// The log, the console and the library all write into one journal, so the order between them can
// be checked, not just the order within each.
TEST(PackPass, StepsComeInTheirOrderAndTheCutoffPrecedesTheStamp) {
  PassRig rig;
  rig.add(1, false);
  rig.add(2, true);
  rig.add(3, false);
  rig.source().high_water = 3;
  rig.settings.show_progress = false;
  FakeLog log(rig.run_clock, &rig.library.journal);
  JournalConsole console(rig.library.journal);
  pack::PackChannels channels{console, &log};

  const PackOutcome outcome = pack::pack_area(rig.entry, rig.library, rig.run_clock, rig.settings, channels,
                                              rig.buffers, rig.kills, rig.counts);

  EXPECT_EQ(outcome.kind, PackOutcome::packed);
  // Points the order fixes: the temporary base takes over the source's settings before it is
  // locked, the mark is set before the count is reported, and both areas are unlocked before
  // either is closed.
  const std::vector<std::string> expected = {
      "open /mail/echo1",
      "log stamp",
      "log < 5.6.1994",
      "log  /mail/echo1",
      "console  < 5.6.1994  Packing: /mail/echo1  ",
      "lock src",
      "create /mail/tempbase",
      "copy_base_settings temp from src",
      "lock temp",
      "get_high_water src",
      "set_high_water temp 1",
      "log  2 messages killed\n",
      "console 2 messages killed\n",
      "unlock temp",
      "unlock src",
      "close temp",
      "close src",
  };
  EXPECT_EQ(rig.library.journal, expected);
  // The cutoff in the log reads 1994 although the stamp moves the clock to 2001: it was worked out
  // from the clock as it stood before the stamp.
  EXPECT_EQ(rig.run_clock.year, 2001) << "the stamp refreshes the run clock";
}

TEST(PackPass, WithoutALogTheRunClockStaysAndNothingIsLogged) {
  PassRig rig;
  rig.with_log = false;
  rig.add(1, true);
  EXPECT_EQ(rig.run().kind, PackOutcome::packed);
  EXPECT_EQ(rig.log.text(), "");
  EXPECT_EQ(rig.run_clock.year, 1994);
  EXPECT_EQ(rig.console.text(), rig.announce() + "   0\b\b\b\b   1/1\n");
}

TEST(PackPass, ProgressFiguresAndTheCountThatEndsTheLine) {
  struct Case {
    uint32_t messages;
    bool show_progress;
    std::string tail;
  };
  // A figure is four wide and comes at 0 and at each multiple of ten, followed by four backspaces
  // so that the next one overwrites it. The last has no backspaces but a slash and the number of
  // copies: 25 messages end with 25/25, and 30 show 30 just once, as 30/30. With progress off the
  // killed count ends the line.
  const Case cases[] = {
      {0, true, "   0/0\n"},
      {25, true, "   0\b\b\b\b  10\b\b\b\b  20\b\b\b\b  25/25\n"},
      {30, true, "   0\b\b\b\b  10\b\b\b\b  20\b\b\b\b  30/30\n"},
      {0, false, "0 messages killed\n"},
      {25, false, "0 messages killed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.messages) + (c.show_progress ? " with progress" : " without progress"));
    PassRig rig;
    rig.settings.show_progress = c.show_progress;
    for (uint32_t n = 1; n <= c.messages; ++n) rig.add(n, true);
    EXPECT_EQ(rig.run().kind, PackOutcome::packed);
    EXPECT_EQ(rig.console.text(), rig.announce() + c.tail);
    EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1 0 messages killed\n");
    EXPECT_TRUE(rig.kills.numbers().empty());
    EXPECT_EQ(rig.library.base(PassRig::kTempPath)->messages.size(), c.messages);
  }
}

TEST(PackPass, FolderUnderUseHighWaterStartsAtTwoAndCountsMessageOneAsKilled) {
  struct Case {
    uint16_t type;
    bool use_highwater_msg;
    uint32_t first;
  };
  // Only a folder under -usehw starts at message 2, echo or not; a Squish base starts at 1 with
  // the switch on or off.
  const Case cases[] = {
      {AREA_SQUISH, false, 1},
      {AREA_SQUISH, true, 1},
      {AREA_MSGDIR, false, 1},
      {AREA_MSGDIR, true, 2},
      {AREA_MSGDIR | AREA_ECHO, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + (c.use_highwater_msg ? " with -usehw" : ""));
    PassRig rig(c.type);
    rig.settings.use_highwater_msg = c.use_highwater_msg;
    rig.add(1, true);
    rig.add(2, true);
    rig.add(3, true);
    rig.add(4, false);
    EXPECT_EQ(rig.run().kind, PackOutcome::packed);
    std::vector<uint32_t> opened = numbers(c.first, 4);
    for (uint32_t survivor = c.first; survivor <= 3; ++survivor) opened.push_back(survivor);
    EXPECT_EQ(rig.source().opened, opened);
    EXPECT_EQ(rig.kills.numbers(), std::vector<uint32_t>{4});
    // Message 4 is the one dropped. Starting at 1, that makes 1 killed and 3 copied (4 - 1);
    // starting at 2, message 1 joins the count but not the KillList, giving 2 killed and 2 copied.
    EXPECT_EQ(rig.counts.copied, 4 - c.first);
    EXPECT_EQ(rig.counts.killed, c.first) << "message 1 left out counts as killed";
    EXPECT_EQ(rig.log.text(),
              "[stamp]< 5.6.1994 " + rig.entry.full_path + " " + std::to_string(c.first) + " messages killed\n");
  }
}

// With message 1 the only one, nothing is visited: the console ends with 0/0 and the KillList
// stays empty, yet the log counts message 1 as killed.
TEST(PackPass, EchoFolderHoldingOnlyItsHighWaterMessage) {
  PassRig rig(AREA_MSGDIR | AREA_ECHO);
  rig.settings.use_highwater_msg = true;
  rig.add(1, true);
  EXPECT_EQ(rig.run().kind, PackOutcome::packed);
  EXPECT_EQ(rig.console.text(), rig.announce() + "   0/0\n");
  EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1/ 1 messages killed\n");
  EXPECT_TRUE(rig.source().opened.empty());
  EXPECT_TRUE(rig.kills.numbers().empty());
}

TEST(PackPass, AreaThatCannotBeOpenedIsPassedOverWithoutAWord) {
  const uint16_t errors[] = {msgbase::ERR_NOT_FOUND, msgbase::ERR_IO, msgbase::ERR_BAD_MESSAGE,
                             msgbase::ERR_BAD_ARGUMENT, msgbase::ERR_BASE_EXISTS};
  // Unlike lack of memory or a damaged base, which end the run, these errors give passed_over. The
  // journal then holds just the one attempt to open: no lock, no stamp, no temporary base.
  for (uint16_t error : errors) {
    SCOPED_TRACE("library error " + std::to_string(error));
    PassRig rig;
    rig.library.fail_open(rig.entry.full_path, error);
    const PackOutcome outcome = rig.run();
    EXPECT_EQ(outcome.kind, PackOutcome::passed_over);
    EXPECT_EQ(rig.console.text(), "");
    EXPECT_EQ(rig.log.text(), "");
    EXPECT_EQ(rig.library.journal, std::vector<std::string>{"open /mail/echo1"});
    EXPECT_EQ(rig.run_clock.year, 1994);
  }

  PassRig missing;
  missing.entry.full_path = "/mail/nothing";
  EXPECT_EQ(missing.run().kind, PackOutcome::passed_over);
  EXPECT_EQ(missing.console.text(), "");
  EXPECT_EQ(missing.library.base(PassRig::kTempPath), nullptr) << "no temporary base is created";
}

TEST(PackPass, GapsAreListedQuietlyAndUnreadableMessagesListedToo) {
  PassRig rig;
  rig.add(1, false);
  FakeMessage& kept = rig.add(2, true);
  kept.text = "two";
  rig.add(5, true).text = "five";
  rig.add(7, false);
  // Messages 8 and 9 are both lost to the copy and count as killed, but only the failed open is
  // reported on the console; the failed header read passes in silence.
  rig.add(8, true).open_error = msgbase::ERR_BAD_MESSAGE;
  rig.add(9, true).header_read_fails = true;  // 3, 4 and 6 are gaps

  EXPECT_EQ(rig.run().kind, PackOutcome::packed);
  // The report breaks in after the figure 0, whose four backspaces come out later, just before the
  // next figure.
  EXPECT_EQ(rig.console.text(), rig.announce() + "   0 Can't open message 8.\n\b\b\b\b   9/2\n");
  EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1 4 messages killed\n");
  // Gaps and killed messages share the list but not the counts: 3, 4 and 6 are gaps, while 1, 7, 8
  // and 9 are killed, which makes seven entries. The log reports the 4.
  EXPECT_EQ(rig.kills.numbers(), (std::vector<uint32_t>{1, 3, 4, 6, 7, 8, 9}));
  EXPECT_EQ(rig.counts.high_at_start, 9u);
  EXPECT_EQ(rig.counts.copied, 2u);
  EXPECT_EQ(rig.counts.gaps, 3u);
  EXPECT_EQ(rig.counts.killed, 4u);
  const FakeBase& temp = *rig.library.base(PassRig::kTempPath);
  EXPECT_EQ(temp.messages.at(1).text, "two");
  EXPECT_EQ(temp.messages.at(2).text, "five");
}

TEST(PackPass, NumbersOfFiveDigitsArePrintedInFull) {
  PassRig rig;
  rig.settings.show_progress = true;
  rig.add(10000, true);  // every number below it is a gap
  EXPECT_EQ(rig.run().kind, PackOutcome::packed);
  EXPECT_TRUE(rig.console.text().ends_with("9980\b\b\b\b9990\b\b\b\b10000/1\n"));
  EXPECT_EQ(rig.kills.count(), 9999u);
  EXPECT_EQ(rig.counts.killed, 0u);
}

TEST(PackPass, FortyThousandDroppedMessagesAllEnterTheKillList) {
  PassRig rig;
  // 40000 is above 32767, so a count or number held in a signed 16-bit type would show up here.
  for (uint32_t n = 1; n <= 40000; ++n) rig.add(n, false);
  EXPECT_EQ(rig.run().kind, PackOutcome::packed);
  EXPECT_EQ(rig.kills.numbers(), numbers(1, 40000));
  EXPECT_EQ(rig.counts.killed, 40000u);
  EXPECT_EQ(rig.counts.copied, 0u);
  EXPECT_TRUE(rig.library.base(PassRig::kTempPath)->messages.empty());
  EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1 40000 messages killed\n");
  EXPECT_TRUE(rig.console.text().starts_with(rig.announce() + "   0\b\b\b\b  10\b\b\b\b  20"));
  EXPECT_TRUE(rig.console.text().ends_with("\b\b\b\b39990\b\b\b\b40000/0\n"));
}

TEST(PackPass, HighWaterMarkKeepsItsDistanceAndNeverFallsBelowZero) {
  struct Case {
    uint32_t high, mark, survivors, expected;
  };
  // The expected mark is survivors - (high - mark), held at zero: 4 - (10 - 8) = 2, while 4 - (10
  // - 1) would be -5 and gives 0. In the last case the mark lies far above the highest number, and
  // 1 + (4294967295 - 3) = 4294967293 must come out without a wrap or a sign change.
  const Case cases[] = {
      {10, 8, 4, 2},     // two below the highest stays two below
      {10, 10, 4, 4},    // at the highest stays at it
      {10, 3, 10, 3},    // nothing dropped: unchanged
      {10, 1, 4, 0},     // nine below, but only four messages left
      {10, 5, 0, 0},     // nothing left
      {10, 12, 4, 6},    // two above the highest stays two above
      {0, 0, 0, 0},      // empty area
      {0, 7, 0, 7},      // empty area: the mark unchanged
      {3, 4294967295u, 1, 4294967293u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("high " + std::to_string(c.high) + ", mark " + std::to_string(c.mark) + ", " +
                 std::to_string(c.survivors) + " kept");
    PassRig rig;
    for (uint32_t n = 1; n <= c.high; ++n) rig.add(n, n <= c.survivors);
    rig.source().high_water = c.mark;
    EXPECT_EQ(rig.run().kind, PackOutcome::packed);
    EXPECT_EQ(rig.library.base(PassRig::kTempPath)->high_water, c.expected);
    EXPECT_EQ(rig.source().high_water, c.mark) << "the source is not changed";
  }
}

// The copies are written with their links renumbered: each names the message it named
// under that one's new number, 0 where it was dropped, a gap, unreadable or out of range.
TEST(PackPass, ReplyLinksAreRenumberedByWhereEachVisitedNumberWent) {
  struct Case {
    const char* what;
    uint16_t type;
    bool use_highwater;
    std::vector<uint32_t> map;  // the new number of each old number from 0 to one past the highest
  };
  // Source: 1 dropped, 2 kept, 3 a gap, 4 kept, 5 cannot be opened, 6 kept.
  const Case cases[] = {
      {"Squish", msgbase::AREA_SQUISH, false, {0, 0, 1, 0, 2, 0, 3, 0}},
      {"Squish under -usehw", msgbase::AREA_SQUISH, true, {0, 0, 1, 0, 2, 0, 3, 0}},
      {"folder", msgbase::AREA_MSGDIR, false, {0, 0, 1, 0, 2, 0, 3, 0}},
      // 1.msg holds the mark and is never visited; the copies are numbered from 2.
      {"echo folder under -usehw", msgbase::AREA_MSGDIR | msgbase::AREA_ECHO, true, {0, 0, 2, 0, 3, 0, 4, 0}},
  };
  auto put32 = [](msgbase::MessageHeader& header, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) header.bytes[at + i] = uint8_t(value >> (8 * i));
  };
  // The top byte is widened to uint32_t before the shift, because a byte promotes to int and a
  // shift by 24 could reach its sign bit.
  auto get32 = [](const msgbase::MessageHeader& header, size_t at) {
    return uint32_t(header.bytes[at] | header.bytes[at + 1] << 8 | header.bytes[at + 2] << 16 |
                    uint32_t(header.bytes[at + 3]) << 24);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRig rig(c.type);
    rig.settings.use_highwater_msg = c.use_highwater;
    rig.add(1, false);
    rig.add(2, true);
    rig.add(4, true);
    rig.add(5, true).open_error = msgbase::ERR_IO;
    rig.add(6, true);
    // Each survivor links to every old number from 0 to 7 in turn: reply-to, then slots.
    for (uint32_t number : {2u, 4u, 6u}) {
      msgbase::MessageHeader& header = rig.source().messages[number].header;
      put32(header, 174, (number + 5) % 8);
      // Slots 0 to 7 take eight old numbers in a row, wrapping at 8, and slot 8 stays 0. Message 2
      // gets 2, 3, 4, 5, 6, 7, 0, 1, so live and dead links are mixed; its reply-to is (2 + 5) % 8
      // = 7, one past the highest.
      for (uint32_t slot = 0; slot < 9; ++slot) put32(header, 178 + 4 * slot, slot < 8 ? (number + slot) % 8 : 0);
    }

    ASSERT_EQ(rig.run().kind, PackOutcome::packed);

    FakeBase* temp = rig.library.base(PassRig::kTempPath);
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(temp->messages.size(), 3u);
    // The copies start at 1, or at 2 in the echo folder under -usehw, so the first number is taken
    // from the base itself.
    size_t copy = temp->messages.begin()->first;
    for (uint32_t number : {2u, 4u, 6u}) {
      SCOPED_TRACE("old message " + std::to_string(number));
      const msgbase::MessageHeader& header = temp->messages.at(copy++).header;
      EXPECT_EQ(get32(header, 174), c.map[(number + 5) % 8]);
      std::vector<uint32_t> replies;  // the ones that remain, closed up to the front
      // For old message 2 in the Squish case, the slots 2, 3, 4, 5, 6, 7, 0, 1 map to 1, 0, 2, 0,
      // 3, 0, 0, 0 and close up to 1, 2, 3; the resize fills the rest of the nine slots with
      // zeros.
      for (uint32_t slot = 0; slot < 8; ++slot) {
        if (c.map[(number + slot) % 8] != 0) replies.push_back(c.map[(number + slot) % 8]);
      }
      replies.resize(9, 0);
      for (uint32_t slot = 0; slot < 9; ++slot) EXPECT_EQ(get32(header, 178 + 4 * slot), replies[slot]) << slot;
    }
  }
}

}  // namespace
}  // namespace zavik::testing
