// Whole runs over small mail directories: the console and log bytes, the exit code, the
// packed bases read back by the independent checker, the renumbered lastread pointers,
// and the areas that must be left exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "run_fixture.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// The id also goes into the receiver, subject, control and text, so a message whose parts were
// mixed with another's can't pass a byte comparison. The closing zero bytes are added as
// std::string(1, '\0') because a zero inside a plain literal would end the string there. The
// escape \x01 ends before the M only because M is no hex digit; a line starting with A to F would
// be swallowed into it.
FixtureMessage squish_message(uint32_t id, DosStamp arrived) {
  FixtureMessage m;
  m.id = id;
  m.arrived = arrived;
  m.to = "User " + std::to_string(id);
  m.subject = "Subject " + std::to_string(id);
  m.control = "\x01MSGID: 2:5020/1 " + std::to_string(1000 + id) + std::string(1, '\0');
  m.text = "Text of message " + std::to_string(id) + "\r--- \r" + std::string(1, '\0');
  return m;
}

// The number is not stored as a field here: it shows only in the subject and the text, while the
// file's name gives the message its real number. That is why a packed file is expected to keep its
// bytes when it moves to another name, unlike a Squish header, which holds the id.
FixtureMsgFile msg_file(int number, DosStamp arrived) {
  FixtureMsgFile m;
  m.arrived = arrived;
  m.written = arrived;
  m.subject = "Netmail " + std::to_string(number);
  m.text = "\x01MSGID: 2:5020/1 " + std::to_string(number) + "\rHello " + std::to_string(number) + "\r";
  return m;
}

// Squish area echo/one, packed with 10 days on 15.6.1994: cutoff 5.6.1994.
// Ids 1, 2, 4, 5, 6 (3 was deleted); 4 and 6 survive.
std::vector<FixtureMessage> echo_one_messages() {
  // Dates don't follow the ids: 5 is older than 4, so a pack that kept everything after the first
  // survivor would wrongly keep 5. Messages 2 and 4 stand on either side of the limit: 0:00:40 on
  // the cutoff day is dropped, 0:01:00 is kept.
  return {
      squish_message(1, {dos_date(1994, 6, 1), dos_time(12, 0, 0)}),
      squish_message(2, {dos_date(1994, 6, 5), dos_time(0, 0, 40)}),  // the cutoff's first minute
      squish_message(4, {dos_date(1994, 6, 5), dos_time(0, 1, 0)}),
      squish_message(5, {dos_date(1994, 6, 4), dos_time(23, 59, 0)}),
      squish_message(6, {dos_date(1994, 6, 10), dos_time(8, 0, 0)}),
  };
}

// Folder area msg/net/, packed with 5 days: cutoff 10.6.1994. Files 1, 2, 3, 5; 2 and 5 survive.
std::vector<std::pair<int, FixtureMsgFile>> net_files() {
  // File 3, of 6.6., would survive the 10 days of the other areas (cutoff 5.6.) but not the 5 days
  // of this one, so it shows that the area's own days are used. Number 4 is left out on purpose:
  // the lastread pointers must step over the gap too.
  return {
      {1, msg_file(1, {dos_date(1994, 1, 1), dos_time(0, 0, 0)})},
      {2, msg_file(2, {dos_date(1994, 6, 14), dos_time(9, 0, 0)})},
      {3, msg_file(3, {dos_date(1994, 6, 6), dos_time(9, 0, 0)})},
      {5, msg_file(5, {dos_date(1994, 6, 12), dos_time(9, 0, 0)})},
  };
}

// JAM area jam/chat, packed with 10 days on 15.6.1994: cutoff 5.6.1994. Base message
// number 3; 4 is an empty record and 5 a deleted header; 6, 7 and 9 survive (7 by its
// date written). A thread: 6's first reply is 8, dropped, whose next reply is 9.
JamFixtureMessage jam_message(uint32_t number, uint32_t processed, uint32_t written = 0) {
  // A written time of 0 stands for "the same as processed". To build a message that has only a
  // date written, pass 0 as processed and the date as written, as jam_chat does for 7.
  JamFixtureMessage m;
  m.subfields = {{2, "Sender " + std::to_string(number)},
                 {3, "User " + std::to_string(number)},
                 {6, "Chat " + std::to_string(number)},
                 {4, "2:5020/1 " + std::to_string(2000 + number)},
                 {2001, "5020/1 2"}};
  // Both dates are set without adjustment, so a processed time of 0 stays 0 in the fixture, which
  // is the case that makes the pack look at the date written.
  m.processed = processed;
  m.written = written != 0 ? written : processed;
  m.text = "Chat text " + std::to_string(number) + "\r";
  return m;
}

// The messages carry no numbers of their own in the base's list: the position counts from
// base_number, so the seven entries are 3 to 9 and the gap must stay in its place to be number 4.
// Adding or removing an entry shifts every later number and breaks the reply links, the lastread
// records and the expected links.
JamFixtureBase jam_chat() {
  JamFixtureBase base;
  base.base_number = 3;
  base.created = jam_seconds(1993, 1, 1, 0, 0, 0);
  base.mod_counter = 41;
  base.password_crc = 0x01020304;
  JamFixtureMessage gap;
  gap.gap = true;
  // Its date is after the cutoff, so it can be missing from the result only because it is deleted,
  // not because it is old.
  JamFixtureMessage deleted = jam_message(5, jam_seconds(1994, 6, 14, 0, 0, 0));
  deleted.deleted = true;
  JamFixtureMessage six = jam_message(6, jam_seconds(1994, 6, 7, 0, 0, 0));
  six.first_reply = 8;
  // Without a processed date it is judged by the date written, 8.6. at 12:00, which is after the
  // cutoff. Its reply link goes to 3, which is dropped, so the packed message must end with no
  // such link.
  JamFixtureMessage seven = jam_message(7, 0, jam_seconds(1994, 6, 8, 12, 0, 0));
  seven.reply_to = 3;
  // One minute before the cutoff day, so it is dropped, and it sits in the middle of the thread:
  // the link from 6 has to be carried over it to 9.
  JamFixtureMessage eight = jam_message(8, jam_seconds(1994, 6, 4, 23, 59, 0));
  eight.reply_to = 6;
  eight.next_reply = 9;
  JamFixtureMessage nine = jam_message(9, jam_seconds(1994, 6, 10, 8, 0, 0));
  nine.reply_to = 6;
  nine.old_copy = true;
  base.messages = {jam_message(3, jam_seconds(1994, 6, 1, 0, 0, 0)), gap, deleted, six, seven, eight, nine};
  return base;
}

// Each test gets a fresh object and so its own directory, filled by SetUp with one area of each
// kind. A test then writes its configuration, runs the program in that directory and calls the
// expect_ helper of each area that should be packed, or compares snapshots for those that should
// not. The helpers rebuild the sources from the same functions SetUp uses, so changing a fixture
// message changes both sides, but not the numbers written out in the helpers.
class MailDirectory : public ::testing::Test {
 protected:
  // Some tests call this again to return to the unpacked state in the same directory. It
  // overwrites or recreates the files it knows and removes nothing, so a file it doesn't write
  // stays from one round to the next.
  void SetUp() override {
    fs::create_directories(dir.file("echo"));
    fs::create_directories(dir.file("msg/net/sub"));
    FixtureBase one;
    one.messages = echo_one_messages();
    one.high_water = 6;
    one.base_name = "ONE";
    write_squish(dir.file("echo/one"), one);
    // One pointer for each kind of place: none read (0), a dropped message (2 and 5), a missing id
    // (3), a survivor (4), the highest (6) and far beyond the end (100).
    write_file(dir.file("echo/one.sql"), records32({0, 2, 3, 4, 5, 6, 100}));
    for (const auto& [number, file] : net_files()) {
      write_msg_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), file);
    }
    // The same kinds of pointers in 16 bits; 65535 is the largest value the field can hold and
    // must be lowered like the rest, not taken as a special mark.
    write_file(dir.file("msg/net/lastread"), records16({5, 3, 0, 2, 65535}));
    // These three are not messages of the area, though they lie in or below its folder; 7.msg even
    // has a message's name. A pack must neither delete nor renumber them.
    write_file(dir.file("msg/net/notes.txt"), "the reader's own notes");
    write_file(dir.file("msg/net/.hidden"), "hidden");
    write_file(dir.file("msg/net/sub/7.msg"), "not a message of this area");
    fs::create_directories(dir.file("jam"));
    JamFixtureBase chat = jam_chat();
    // The record whose user fields are all ones has to come through unchanged: its 7 stays 7,
    // although message 7 becomes number 2. The last one points beyond the end, at 100.
    chat.lastread = jam_lastread_record(jam_crc("sysop"), 1, 6, 9) + jam_lastread_record(jam_crc("b"), 2, 4, 5) +
                    jam_lastread_record(0xFFFFFFFF, 0xFFFFFFFF, 7, 7) +
                    jam_lastread_record(jam_crc("c"), 3, 8, 100);
    write_jam(dir.file("jam/chat"), chat);
  }

  // Every file below the directory with its bytes, for "left exactly as it was".
  std::map<std::string, std::string> snapshot(const std::string& below) const {
    // The keys are full paths, so a comparison also finds files that were added, removed or
    // renamed. Directories and permissions are not recorded: an empty folder left behind would not
    // show. Take the snapshot after the test has written its own files below this directory, or
    // they count as changes.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.file(below))) {
      if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
    }
    return files;
  }

  // A pointer is lowered by the number of dropped or missing ids up to and including it: 5 has 1,
  // 2, 3 and 5 below or at it and becomes 1, 4 becomes 4 - 3 = 1, and 100 becomes 96.
  void expect_echo_one_packed() const {
    SquishReport report = check_squish(dir.file("echo/one"));
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    const std::vector<FixtureMessage> old = echo_one_messages();
    // Messages 4 and 6 by their positions in the list, not by id. The pointers lead into the local
    // vector, which has to stay alive as long as they are used.
    const FixtureMessage* survivors[] = {&old[2], &old[4]};
    // The loop below indexes the list, so a wrong count must stop here. ASSERT leaves only this
    // helper: the test that called it goes on, already marked as failed.
    ASSERT_EQ(report.messages.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      FixtureMessage renumbered = *survivors[i];
      renumbered.id = i + 1;  // only the id field differs from the original header
      EXPECT_EQ(report.messages[i].id, i + 1);
      EXPECT_EQ(report.messages[i].header, squish_header_bytes(renumbered));
      EXPECT_EQ(report.messages[i].control, survivors[i]->control);
      EXPECT_EQ(report.messages[i].text, survivors[i]->text);
    }
    // The high-water mark stays as far below the highest message as before (0 below).
    EXPECT_EQ(get32(report.header, 16), 2u);
    // Dropped: 1, 2, 3 (a gap), 5.
    EXPECT_EQ(read_records32(dir.file("echo/one.sql")), (std::vector<uint32_t>{0, 0, 0, 1, 1, 2, 96}));
    // The packed copy is built under this name beside the area; after a completed replacement none
    // of it may remain, since a leftover with messages would stop the next run.
    EXPECT_FALSE(fs::exists(dir.file("echo/tempbase.sqd")));
    EXPECT_FALSE(fs::exists(dir.file("echo/tempbase.sqi")));
    EXPECT_FALSE(fs::exists(dir.file("echo/tempbase.sql")));
  }

  // Survivors 2 and 5 close up to 1 and 2, so the old names 3 and 5 must be gone while 1 and 2
  // hold other messages than before. The positions 1 and 3 are those of files 2 and 5 in
  // net_files. Pointers lose the numbers 1, 3 and 4: 5 becomes 2, 3 becomes 1 and 65535 becomes
  // 65532.
  void expect_net_packed() const {
    auto files = net_files();
    EXPECT_EQ(read_file(dir.file("msg/net/1.msg")), msg_file_bytes(files[1].second));
    EXPECT_EQ(read_file(dir.file("msg/net/2.msg")), msg_file_bytes(files[3].second));
    EXPECT_FALSE(fs::exists(dir.file("msg/net/3.msg")));
    EXPECT_FALSE(fs::exists(dir.file("msg/net/5.msg")));
    EXPECT_EQ(read_records16(dir.file("msg/net/lastread")), (std::vector<uint16_t>{2, 1, 0, 1, 65532}));
    EXPECT_EQ(read_file(dir.file("msg/net/notes.txt")), "the reader's own notes");
    EXPECT_EQ(read_file(dir.file("msg/net/.hidden")), "hidden");
    EXPECT_EQ(read_file(dir.file("msg/net/sub/7.msg")), "not a message of this area");
    EXPECT_FALSE(fs::exists(dir.file("msg/tempbase")));
  }

  // The expected headers are taken from the source base as the checker reads it, and only the
  // fields that a pack must change are overwritten. Whatever else differs, in a field nobody
  // thought of, then fails the comparison.
  void expect_jam_chat_packed() const {
    const JamReport source = check_jam_of(jam_chat());
    const JamReport report = check_jam(dir.file("jam/chat"));
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    // Adding the four counts checks them at once, as none can be negative: the packed base has no
    // empty records, no deleted headers and no unused bytes.
    EXPECT_EQ(report.gaps + report.deleted + report.unused_header_bytes + report.unused_text_bytes, 0u);
    EXPECT_EQ(get32(report.header, 4), jam_seconds(1993, 1, 1, 0, 0, 0));
    // The pack counts as one modification, so 41 becomes 42; the creation time and the password
    // CRC are carried over as they were.
    EXPECT_EQ(get32(report.header, 8), 42u);
    EXPECT_EQ(get32(report.header, 16), 0x01020304u);
    // Numbering starts again at 1 instead of 3, which is why the new number of a message is its
    // position plus one.
    EXPECT_EQ(get32(report.header, 20), 1u);
    // Survivors 6, 7, 9 (source messages 1, 2 and 4 of the checker's list: 3, 6, 7, 8, 9).
    const size_t survivors[] = {1, 2, 4};
    // Links: 6's first reply 8 was dropped and passes on to 9 (now 3); 7 replied to the
    // dropped 3; 9 replies to 6 (now 1).
    const uint32_t links[3][3] = {{0, 3, 0}, {0, 0, 0}, {1, 0, 0}};
    ASSERT_EQ(report.messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const JamCheckedMessage& was = source.messages[survivors[i]];
      std::string expected = was.fixed;
      put32(expected, 24, links[i][0]);
      put32(expected, 28, links[i][1]);
      put32(expected, 32, links[i][2]);
      put32(expected, 48, uint32_t(i + 1));
      // This field is copied from the result, so it can't fail here: its value may change when the
      // data is moved together. What matters is the text it leads to, and that is compared below.
      put32(expected, 60, get32(report.messages[i].fixed, 60));
      EXPECT_EQ(report.messages[i].fixed, expected);
      EXPECT_EQ(report.messages[i].subfields, was.subfields);
      EXPECT_EQ(report.messages[i].text, was.text);
      EXPECT_EQ(report.messages[i].index_crc, was.index_crc);
    }
    // Dropped: 1 and 2 (below the base number), 3, 4 (empty), 5 (deleted), 8.
    EXPECT_EQ(read_file(dir.file("jam/chat.jlr")),
              jam_lastread_record(jam_crc("sysop"), 1, 1, 3) + jam_lastread_record(jam_crc("b"), 2, 0, 0) +
                  jam_lastread_record(0xFFFFFFFF, 0xFFFFFFFF, 7, 7) + jam_lastread_record(jam_crc("c"), 3, 2, 94));
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
      EXPECT_FALSE(fs::exists(dir.file(std::string("jam/tempbase") + extension))) << extension;
    }
  }

  // The checker's view of a fixture base, from a scratch copy.
  JamReport check_jam_of(const JamFixtureBase& base) const {
    // A directory of its own keeps the scratch base away from the area under test, whose files
    // would otherwise be overwritten before they are checked.
    TempDir scratch;
    write_jam(scratch.file("b"), base);
    return check_jam(scratch.file("b"));
  }

  TempDir dir;
};

// A counter of four places starts at 0, is taken back by four backspaces and written over by the
// final figures: the highest number of the area, then the messages kept. The first is not a count:
// echo/one has five messages but shows 6. With -nocntr the run prints the killed messages in place
// of the counter.
const char kEchoOneLine[] = " < 5.6.1994  Packing: echo/one     0\b\b\b\b   6/2\n";
const char kNetLine[] = " < 10.6.1994  Packing: msg/net/     0\b\b\b\b   5/2\n";
const char kChatLine[] = " < 5.6.1994  Packing: jam/chat     0\b\b\b\b   9/3\n";

// The missing area leaves no trace in the console or the log and doesn't change the exit code. The
// log counts only messages that existed: echo/one loses 1, 2 and 5, so 3, and the id 3 that was
// already gone is not among them.
TEST_F(MailDirectory, PacksSquishAndFolderAreasAndPassesOverAMissingOne) {
  write_file(dir.file("zavik.ctl"), "2\r\n10 Squish echo/ one\r\n7 Squish echo/ missing\r\n5 *.MSG msg/ net/\r\n");
  RunResult run = run_zavik_at_noonish(dir, {"-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + kEchoOneLine + kNetLine + "Done!\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/one 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 10.6.1994 msg/net/ 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik Done!\r\n");
  expect_echo_one_packed();
  expect_net_packed();
}

// The same days as in the control file, given as -$d10, must lead to the same packed base. Only
// echo/one is checked for packing, because from this configuration the folder area is passed over
// with a message.
TEST_F(MailDirectory, TheSameAreasFromTheTosserConfiguration) {
  write_file(dir.file("squish.cfg"),
             "Address 2:5020/1\n"
             "EchoArea ONE echo/one -$d10 -0\n"
             "EchoArea MISSING echo/missing -$d7\n"
             "NetArea NET msg/net\n");
  RunResult run = run_zavik_at_noonish(dir, {"-sqcfg", "-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + " < 5.6.1994  Packing: echo/one  3 messages killed\n" +
                             // The path is the line's last token and keeps its line feed.
                             "Area msg/net\n not Squish type, skipping.\nDone!\n");
  expect_echo_one_packed();
}

// The order of the lines in the control file is the point: the area before the damaged one stays
// packed, the one after it is not touched. The damage is found before the area's packing line is
// printed, and neither it nor a closing "Done!" reaches the log.
TEST_F(MailDirectory, DamagedBaseInTheMiddleEndsTheRun) {
  SquishFiles broken = build_squish(FixtureBase{});
  put16(broken.sqd, 0, 255);  // the header size must be 256
  write_squish_files(dir.file("echo/broken"), broken);
  write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n10 Squish echo/ broken\n5 *.MSG msg/ net/\n");
  const auto net_before = snapshot("msg");
  RunResult run = run_zavik_at_noonish(dir, {"-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, start_of_console() + kEchoOneLine +
                             " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix echo/broken\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/one 3 messages killed\r\n");
  expect_echo_one_packed();
  EXPECT_EQ(snapshot("msg"), net_before);
}

// The packing line appears in full, with its counts, before the refusal: the output is the same as
// for a successful pack up to there. Each of the three files is tried alone, since a single one
// must hold back the whole area.
TEST_F(MailDirectory, ReadOnlyFilesLeaveTheirAreaWholeAndTheRunGoesOn) {
  struct Case {
    const char* file;
    const char* area;
  };
  const Case cases[] = {{"echo/one.sqd", "echo/one"}, {"echo/one.sqi", "echo/one"}, {"echo/one.sql", "echo/one"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The round before has packed msg/net, so all areas are laid out anew; otherwise the second
    // round would start from files already renumbered.
    SetUp();
    write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n5 *.MSG msg/ net/\n");
    chmod(dir.file(c.file).c_str(), 0444);
    const auto echo_before = snapshot("echo");
    RunResult run = run_zavik_at_noonish(dir, {});
    // The file must be writable again, because the next round's SetUp writes over it.
    chmod(dir.file(c.file).c_str(), 0644);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, start_of_console() + kEchoOneLine + "\n Can't replace " + c.file +
                               " (read-only); area " + c.area + " left unpacked.\n" + kNetLine + "Done!\n");
    EXPECT_EQ(snapshot("echo"), echo_before);
    expect_net_packed();
  }
}

// File 3 is one that would be deleted, not one that is kept. A single file that can't be removed
// holds back the renumbering of the others as well, so that the folder is never half packed.
TEST_F(MailDirectory, ReadOnlyMessageFileLeavesTheFolderAreaWhole) {
  write_file(dir.file("zavik.ctl"), "2\n5 *.MSG msg/ net/\n");
  chmod(dir.file("msg/net/3.msg").c_str(), 0444);
  const auto before = snapshot("msg");
  RunResult run = run_zavik_at_noonish(dir, {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + kNetLine +
                             "\n Can't replace msg/net/3.msg (read-only); area msg/net/ left unpacked.\nDone!\n");
  EXPECT_EQ(snapshot("msg"), before);
}

// A "tempbase" left by an interrupted run may hold the only copy of an area's messages:
// it is never overwritten, and the run stops before it changes anything.
TEST_F(MailDirectory, LeftoverTempbaseWithMessagesStopsTheRun) {
  // The leftover must hold a message for this case. The snapshot covers both it and echo/one, so
  // neither may change.
  FixtureBase leftover;
  leftover.messages = {squish_message(1, {dos_date(1994, 6, 14), dos_time(1, 0, 0)})};
  write_squish(dir.file("echo/tempbase"), leftover);
  write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n");
  const auto before = snapshot("echo");
  RunResult run = run_zavik_at_noonish(dir, {});
  EXPECT_EQ(run.exit_code, 1);
  const std::string expected_start =
      start_of_console() + " < 5.6.1994  Packing: echo/one  " +
      "\n Error occured while creating temporary message                           base.\n";
  // Only the start is compared byte for byte; the text after it is just searched for the path of
  // the leftover. If the output is shorter than expected, substr returns what there is and the
  // comparison fails normally.
  EXPECT_EQ(run.console.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(run.console.find("echo/tempbase"), std::string::npos) << run.console;
  EXPECT_EQ(snapshot("echo"), before);
}

// With "-usehw" an echo folder's 1.msg keeps the high-water mark and is not packed.
TEST_F(MailDirectory, EchoFolderUnderUsehw) {
  fs::create_directories(dir.file("msg/echo"));
  FixtureMsgFile store;
  // For the 1.msg of an echo folder the mark is kept in the reply field, which is read back below
  // at offset 184.
  store.reply_to = 4;  // the high-water mark
  write_msg_file(dir.file("msg/echo/1.msg"), store);
  const DosStamp old_stamp{dos_date(1994, 6, 1), dos_time(0, 0, 0)};
  const DosStamp new_stamp{dos_date(1994, 6, 11), dos_time(0, 0, 0)};
  const DosStamp arrivals[] = {old_stamp, new_stamp, new_stamp, old_stamp, new_stamp};  // 2..6
  // The array starts with message 2, hence number - 2. Messages 3, 4 and 6 are new enough and
  // become 2, 3 and 4, since 1.msg keeps its place.
  for (int number = 2; number <= 6; ++number) {
    write_msg_file(dir.file("msg/echo/" + std::to_string(number) + ".msg"), msg_file(number, arrivals[number - 2]));
  }
  write_file(dir.file("msg/echo/lastread"), records16({0, 1, 2, 3, 4, 5, 6}));
  write_file(dir.file("zavik.ctl"), "2\n5 *.msg msg/ echo/\n");

  RunResult run = run_zavik_at_noonish(dir, {"-usehw", "-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  // Message 1 is not packed but counts as killed: 6 - 3 copied.
  EXPECT_EQ(run.console, start_of_console() + " < 10.6.1994  Packing: msg/echo/  3 messages killed\nDone!\n");
  EXPECT_EQ(read_file(dir.file("msg/echo/2.msg")), msg_file_bytes(msg_file(3, new_stamp)));
  EXPECT_EQ(read_file(dir.file("msg/echo/3.msg")), msg_file_bytes(msg_file(4, new_stamp)));
  EXPECT_EQ(read_file(dir.file("msg/echo/4.msg")), msg_file_bytes(msg_file(6, new_stamp)));
  EXPECT_FALSE(fs::exists(dir.file("msg/echo/5.msg")));
  // The mark was 2 below the highest message (6 - 4), and stays so: 4 - 2.
  EXPECT_EQ(get16(read_file(dir.file("msg/echo/1.msg")), 184), 2);
  // Message 1 is not dropped here, so a pointer to 1 stays 1. Only 2 and 5 are taken off: 4
  // becomes 3, 5 becomes 3 and 6 becomes 4.
  EXPECT_EQ(read_records16(dir.file("msg/echo/lastread")), (std::vector<uint16_t>{0, 1, 1, 2, 3, 3, 4}));
}

}  // namespace
}  // namespace zavik::testing

namespace zavik::testing {
namespace {

// Three kinds of area in one run, each with its own result; the absent JAM base is passed over in
// silence like the absent Squish base. The JAM area reports 2 killed, messages 3 and 8: the empty
// record and the deleted header are not counted.
TEST_F(MailDirectory, PacksSquishFolderAndJamAreasTogether) {
  write_file(dir.file("zavik.ctl"), "2\r\n10 Squish echo/ one\r\n10 JAM jam/ chat\r\n7 jam jam/ missing\r\n"
                                    "5 *.MSG msg/ net/\r\n");
  RunResult run = run_zavik_at_noonish(dir, {"-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + kEchoOneLine + kChatLine + kNetLine + "Done!\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/one 3 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 jam/chat 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik < 10.6.1994 msg/net/ 2 messages killed\r\n"
            " 15.6.1994 10:00:00 Zavik Done!\r\n");
  expect_echo_one_packed();
  expect_jam_chat_packed();
  expect_net_packed();
}

TEST_F(MailDirectory, JamAreaWithoutLastreadFileAndCountLine) {
  // remove returns true only if the file was there, so this also guards the case itself: were
  // SetUp to stop writing the file, the test would fail instead of checking nothing.
  ASSERT_TRUE(fs::remove(dir.file("jam/chat.jlr")));
  write_file(dir.file("zavik.ctl"), "2\n10 Jam jam/ chat\n");
  RunResult run = run_zavik_at_noonish(dir, {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, start_of_console() + " < 5.6.1994  Packing: jam/chat  2 messages killed\nDone!\n");
  // A pack must not create pointers for an area that had none.
  EXPECT_FALSE(fs::exists(dir.file("jam/chat.jlr")));
  EXPECT_EQ(check_jam(dir.file("jam/chat")).messages.size(), 3u);
}

TEST_F(MailDirectory, DamagedJamBaseInTheMiddleEndsTheRun) {
  JamFiles broken = build_jam(jam_chat());
  // An index record of a JAM base takes 8 bytes, so three more can't complete one, whatever the
  // number of messages.
  broken.jdx += "odd";  // not whole index records
  write_jam_files(dir.file("jam/broken"), broken);
  write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n10 Jam jam/ broken\n5 *.MSG msg/ net/\n");
  // This snapshot also holds jam/chat, which the control file doesn't name, so it must stay
  // unpacked too.
  const auto jam_before = snapshot("jam");
  const auto net_before = snapshot("msg");
  RunResult run = run_zavik_at_noonish(dir, {"-log", "zavik.log"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, start_of_console() + kEchoOneLine +
                             " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix jam/broken\n");
  EXPECT_EQ(read_file(dir.file("zavik.log")),
            " 15.6.1994 10:00:00 Zavik  Zavik fired up.\r\n"
            " 15.6.1994 10:00:00 Zavik < 5.6.1994 echo/one 3 messages killed\r\n");
  expect_echo_one_packed();
  EXPECT_EQ(snapshot("jam"), jam_before);
  EXPECT_EQ(snapshot("msg"), net_before);
}

// As for the Squish area, with the four files of a JAM base tried one at a time. The folder area
// after it must still be packed each time, which needs SetUp at the start of each round and the
// write permission given back at its end.
TEST_F(MailDirectory, ReadOnlyJamFilesLeaveTheAreaWholeAndTheRunGoesOn) {
  for (const char* file : {"jam/chat.jhr", "jam/chat.jdt", "jam/chat.jdx", "jam/chat.jlr"}) {
    SCOPED_TRACE(file);
    SetUp();
    write_file(dir.file("zavik.ctl"), "2\n10 Jam jam/ chat\n5 *.MSG msg/ net/\n");
    chmod(dir.file(file).c_str(), 0444);
    const auto jam_before = snapshot("jam");
    RunResult run = run_zavik_at_noonish(dir, {});
    chmod(dir.file(file).c_str(), 0644);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, start_of_console() + kChatLine + "\n Can't replace " + file +
                               " (read-only); area jam/chat left unpacked.\n" + kNetLine + "Done!\n");
    EXPECT_EQ(snapshot("jam"), jam_before);
    expect_net_packed();
  }
}

// The JAM counterpart of the Squish case: the name tempbase is refused in the area's own folder,
// before anything in that folder changes.
TEST_F(MailDirectory, LeftoverJamTempbaseWithMessagesStopsTheRun) {
  JamFixtureBase leftover;
  leftover.messages = {jam_message(1, jam_seconds(1994, 6, 14, 0, 0, 0))};
  write_jam(dir.file("jam/tempbase"), leftover);
  write_file(dir.file("zavik.ctl"), "2\n10 Jam jam/ chat\n");
  const auto before = snapshot("jam");
  RunResult run = run_zavik_at_noonish(dir, {});
  EXPECT_EQ(run.exit_code, 1);
  const std::string expected_start = start_of_console() + " < 5.6.1994  Packing: jam/chat  " +
                                     "\n Error occured while creating temporary message                           base.\n";
  EXPECT_EQ(run.console.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(run.console.find("jam/tempbase"), std::string::npos) << run.console;
  EXPECT_EQ(snapshot("jam"), before);
}

}  // namespace
}  // namespace zavik::testing
