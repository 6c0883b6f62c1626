// Every way the packing pass ends the run: the console text the driver prints, and
// exactly the handles it has to close, with nothing unlocked or closed by the pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "pack_rig.h"

namespace zavik::testing {
namespace {

using pack::PackOutcome;

// Compared byte for byte, so the leading newline and the run of blanks count. It is the whole
// message when the temporary base cannot be created, and the first part of the longer one when a
// leftover base is found there.
constexpr const char* kTempFailed =
    "\n Error occured while creating temporary message                           base.\n";

// The open handles as text, one field for each handle of an outcome. An empty field stands for a
// handle that is not open, so `Handles{}` means there is nothing to close. The defaulted
// comparison checks all four fields at once, so a handle too many fails a test as surely as one
// missing.
struct Handles {
  std::string new_message, source_message, temp_area, source_area;
  bool operator==(const Handles&) const = default;
};

// Fills the fields by position: new message, source message, temporary area, source area. The
// order must stay that of `Handles`, since four strings in the wrong order would still compile.
Handles handles_of(const pack::OpenHandles& open) {
  return {describe(open.new_message.get()), describe(open.source_message.get()), describe(open.temp_area.get()),
          describe(open.source_area.get())};
}

// Lets googletest print both sides when a comparison of handles fails. It has to live in the
// namespace of `Handles` to be found.
std::ostream& operator<<(std::ostream& out, const Handles& h) {
  return out << "{new '" << h.new_message << "', source message '" << h.source_message << "', temp '"
             << h.temp_area << "', source '" << h.source_area << "'}";
}

// Matches a whole journal entry, not a part of one, so the text asked for must be exactly what the
// fake library writes.
bool journal_has(const FakeLibrary& library, const std::string& entry) {
  return std::find(library.journal.begin(), library.journal.end(), entry) != library.journal.end();
}

// Puts a base of the area's own type at the temporary path, so that a test can set its failures
// before the run. An empty base there does not stop the pass; one that holds messages does, as the
// leftover test shows. The type comes from the rig, so choose that in the rig's constructor first.
FakeBase& temp_base(PassRig& rig) { return rig.library.add_base(PassRig::kTempPath, "temp", rig.entry.library_type); }

TEST(PackFatal, EachSiteGivesItsTextAndExactlyItsOpenHandles) {
  const Handles none{};
  // Expected when the temporary base cannot be had: the source area is open, but no message of it
  // has been opened yet, not even to read its header.
  const Handles source_only{"", "", "", "src"};
  // Serves two moments: the new message could not be created, or it was written but failed to
  // close. In both the source message is still open and there is no new message left to close.
  const Handles creating{"", "src#2", "temp", "src"};
  // Message 1 is dropped, so source message 2 is the first to be copied: `src#2` goes with
  // `temp#new1`.
  const Handles writing{"temp#new1", "src#2", "temp", "src"};
  struct Case {
    const char* what;
    std::function<void(PassRig&)> arrange;
    std::string message;
    Handles open;
  };
  const Case cases[] = {
      {"no memory to open the source",
       [](PassRig& rig) { rig.library.fail_open(rig.entry.full_path, msgbase::ERR_NOMEM); },
       " Not enough free memory to open message base.\n", none},
      {"damaged source",
       [](PassRig& rig) { rig.library.fail_open(rig.entry.full_path, msgbase::ERR_DAMAGED); },
       " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix /mail/echo1\n", none},
      {"temporary base cannot be created",
       [](PassRig& rig) { rig.library.fail_open(PassRig::kTempPath, msgbase::ERR_IO); }, kTempFailed, source_only},
      {"new message cannot be created", [](PassRig& rig) { temp_base(rig).create_fails_at = 0; },
       " Can't create message to temp base!\n", creating},
      {"write fails", [](PassRig& rig) { temp_base(rig).write_fails_at = 0; }, " Can't write message!\n", writing},
      {"write of a big message fails",
       [](PassRig& rig) {
         // Twice the text buffer, so the text cannot be copied in one piece and the failure comes
         // on the path for big messages.
         rig.source().messages[2].text = pattern_bytes(pack::MessageBuffers::kTextSize * 2, 5);
         temp_base(rig).write_fails_at = 0;
       },
       " Can't write message!\n", writing},
      {"new message cannot be finished", [](PassRig& rig) { temp_base(rig).close_fails_at = 0; },
       " Can't write message!\n", creating},
      {"text read fails", [](PassRig& rig) { rig.source().messages[2].body_read_fails = true; },
       " Can't read message 2.\n", writing},
      {"text read delivers nothing before the end",
       [](PassRig& rig) {
         // A read that returns nothing while text is still due must count as a failure; taken as
         // progress, it would never reach the end.
         rig.source().messages[2].text = "text that never arrives";
         rig.source().messages[2].longest_read = 0;
       },
       " Can't read message 2.\n", writing},
      {"control read of a big message fails",
       [](PassRig& rig) {
         // One byte more than the control buffer holds, the smallest size that does not fit.
         rig.source().messages[2].control = pattern_bytes(pack::MessageBuffers::kControlSize + 1, 6);
         rig.source().messages[2].longest_read = 0;
       },
       " Can't read message 2.\n", writing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRig rig;
    rig.add(1, false);
    rig.add(2, true).text = "kept";
    rig.add(3, true);
    // Comes after the messages are added, because several cases change message 2, and before the
    // run.
    c.arrange(rig);

    PackOutcome outcome = rig.run();

    EXPECT_EQ(outcome.kind, PackOutcome::fatal);
    EXPECT_EQ(outcome.fatal_message, c.message);
    EXPECT_EQ(handles_of(outcome.open), c.open);
    EXPECT_EQ(rig.console.text().find(c.message), std::string::npos) << "the driver prints the message";
    EXPECT_FALSE(journal_has(rig.library, "unlock src"));
    EXPECT_FALSE(journal_has(rig.library, "close src"));
    EXPECT_FALSE(journal_has(rig.library, "close temp"));
    // Every header is read first; then the copying stops at once.
    EXPECT_EQ(rig.source().opened, c.open.source_message.empty() ? std::vector<uint32_t>{}
                                                                 : (std::vector<uint32_t>{1, 2, 3, 2}));
    // No source area means that opening the source itself failed, which comes before the area is
    // announced: console and log must both be empty.
    if (c.open.source_area.empty()) {
      EXPECT_EQ(rig.console.text(), "");
      EXPECT_EQ(rig.log.text(), "");
    } else {
      EXPECT_TRUE(journal_has(rig.library, "lock src"));
      EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1") << "the log line stays unfinished";
    }
  }
}

TEST(PackFatal, LeftoverTemporaryBaseIsNamedAndLeftAlone) {
  PassRig rig;
  rig.add(1, true);
  FakeBase& leftover = temp_base(rig);
  leftover.messages[1].text = "the only copy";
  // Set by hand along with the message, because the test fills the fake's message map directly.
  leftover.high = 1;

  PackOutcome outcome = rig.run();

  EXPECT_EQ(outcome.kind, PackOutcome::fatal);
  EXPECT_EQ(outcome.fatal_message,
            std::string(kTempFailed) +
                " /mail/tempbase already holds messages, left by an interrupted run: it may hold the only copy of"
                " an area. Look at it and move it away before packing again (see README).\n");
  EXPECT_EQ(handles_of(outcome.open), (Handles{"", "", "", "src"}));
  EXPECT_EQ(leftover.messages.size(), 1u);
  EXPECT_EQ(leftover.messages.at(1).text, "the only copy");
}

TEST(PackFatal, TemporaryBaseThatCannotBeFinishedDoesNotCountAsPacked) {
  PassRig rig;
  rig.add(1, true);
  temp_base(rig).area_close_result = -1;

  PackOutcome outcome = rig.run();

  EXPECT_EQ(outcome.kind, PackOutcome::fatal);
  EXPECT_EQ(outcome.fatal_message, " Can't write temporary message base /mail/tempbase.\n");
  // By the time the failed close is known the pass has closed both areas itself, so the driver has
  // none left to close.
  EXPECT_EQ(handles_of(outcome.open), Handles{});
  EXPECT_TRUE(journal_has(rig.library, "close temp"));
  EXPECT_TRUE(journal_has(rig.library, "close src"));
  // Four backspaces take the cursor back over the four-column number, so `   1` overwrites `   0`.
  // The count line is complete here, although the run ends as fatal.
  EXPECT_EQ(rig.console.text(), rig.announce() + "   0\b\b\b\b   1/1\n");
}

// A JAM base follows its chains of replies through the source when it renumbers its
// links, after the copies: a failure there ends the run with both bases open.
TEST(PackFatal, ReplyLinksThatCannotBeWrittenEndTheRunWithBothBasesOpen) {
  PassRig rig(msgbase::AREA_JAM);
  rig.add(1, true).header.has_jam_header = true;
  temp_base(rig).renumber_links_result = -1;

  PackOutcome outcome = rig.run();

  EXPECT_EQ(outcome.kind, PackOutcome::fatal);
  EXPECT_EQ(outcome.fatal_message, " Can't write temporary message base /mail/tempbase.\n");
  // No message is open, since the copies are finished before the links are renumbered.
  EXPECT_EQ(handles_of(outcome.open), (Handles{"", "", "temp", "src"}));
  EXPECT_TRUE(outcome.temp_base_created) << "the unfinished copy goes with the fatal exit";
  EXPECT_FALSE(journal_has(rig.library, "close temp"));
  EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 " + rig.entry.full_path) << "the log line stays unfinished";
}

// An echo folder keeps its mark in 1.msg, written when the mark is set; a copy whose mark
// could not be kept would let the scanner send the area out again. The run ends before
// the counts are reported, with both bases open, and the unfinished copy goes.
TEST(PackFatal, HighWaterMarkThatCannotBeSetEndsTheRunWithBothBasesOpen) {
  struct Case {
    const char* what;
    uint16_t type;
    bool usehw;
    bool show_progress;
    const char* set_call;  // the copy's highest is the source's mark
  };
  const Case cases[] = {
      {"echo folder under -usehw", uint16_t(msgbase::AREA_MSGDIR | msgbase::AREA_ECHO), true, true,
       "set_high_water temp 2"},
      {"echo folder, no progress", uint16_t(msgbase::AREA_MSGDIR | msgbase::AREA_ECHO), true, false,
       "set_high_water temp 2"},
      {"Squish base", msgbase::AREA_SQUISH, false, true, "set_high_water temp 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRig rig(c.type);
    rig.settings.use_highwater_msg = c.usehw;
    rig.settings.show_progress = c.show_progress;
    rig.add(1, false);  // the echo folder's store of the mark, not visited there
    rig.add(2, true);
    rig.add(3, false);
    // The mark stands on message 3, which is dropped. In the echo folder the one survivor, 2,
    // keeps number 2 because 1.msg holds the mark, so the new mark is 2. In the Squish base
    // message 1 is dropped too, 2 becomes 1, and the new mark is 1.
    rig.source().high_water = 3;
    temp_base(rig).set_high_water_result = -1;

    PackOutcome outcome = rig.run();

    EXPECT_EQ(outcome.kind, PackOutcome::fatal);
    EXPECT_EQ(outcome.fatal_message, " Can't write temporary message base /mail/tempbase.\n");
    EXPECT_EQ(handles_of(outcome.open), (Handles{"", "", "temp", "src"}));
    EXPECT_TRUE(outcome.temp_base_created) << "the unfinished copy goes with the fatal exit";
    EXPECT_TRUE(journal_has(rig.library, c.set_call));
    EXPECT_FALSE(journal_has(rig.library, "unlock src"));
    EXPECT_FALSE(journal_has(rig.library, "close temp"));
    EXPECT_FALSE(journal_has(rig.library, "close src"));
    // The progress number follows the source, not the copies: it reaches 3 though one message was
    // copied. Neither the `/` with the second count nor the newline may follow.
    EXPECT_EQ(rig.console.text(), rig.announce() + (c.show_progress ? "   0\b\b\b\b   3" : ""))
        << "no count is reported";
    EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 " + rig.entry.full_path) << "the log line stays unfinished";
  }
}

// A survivor is read twice: its header to judge it, then the whole of it to copy it. One
// that can no longer be read when its copy is due ends the run: the KillList already
// counts on it.
TEST(PackFatal, SurvivorThatCannotBeReadAgainEndsTheRun) {
  struct Case {
    const char* what;
    std::function<void(FakeMessage&)> arrange;
  };
  const Case cases[] = {
      {"cannot be opened", [](FakeMessage& m) {
         m.open_error = msgbase::ERR_IO;
         // The first open, for the header, succeeds; the second, for the copy, fails.
         m.opens_before_error = 1;
       }},
      {"gone", [](FakeMessage& m) {
         // A number with no message is an ordinary gap in the first reading, but not here. Nothing
         // is dropped, so message 3 is due to stay 3; passing over 2 would make it 2, and links
         // renumbered from the KillList would name the wrong message.
         m.open_error = msgbase::ERR_NO_MESSAGE;
         m.opens_before_error = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRig rig;
    rig.add(1, true);
    c.arrange(rig.add(2, true));
    rig.add(3, true);

    PackOutcome outcome = rig.run();

    EXPECT_EQ(outcome.kind, PackOutcome::fatal);
    EXPECT_EQ(outcome.fatal_message, " Can't read message 2.\n");
    // The source message never opened the second time, so unlike a failed text read this leaves no
    // message handle.
    EXPECT_EQ(handles_of(outcome.open), (Handles{"", "", "temp", "src"}));
    EXPECT_TRUE(outcome.temp_base_created) << "the unfinished copy goes with the fatal exit";
    // Message 1 was copied before the failure and 3 was not tried. Asking for the temporary base
    // after the run relies on getting back the one the pass filled.
    EXPECT_EQ(temp_base(rig).messages.size(), 1u);
    EXPECT_FALSE(journal_has(rig.library, "close temp"));
    EXPECT_EQ(rig.log.text(), "[stamp]< 5.6.1994 /mail/echo1") << "the log line stays unfinished";
  }
}

}  // namespace
}  // namespace zavik::testing
