// Reading folder areas built by the fixture builder: which names are messages, gaps,
// the header and its mapping to the Squish layout, the arrival stamp rules, short
// files, missing folders, and the high-water mark of echo folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../area_copy.h"
#include "msgbase/msgbase.h"
#include "support/msg_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;
using namespace std::string_literals;

// Tests the library's reading of folder areas through its public calls. A test first writes files
// into a fresh temporary folder, then opens the area, whose scan fixes the message numbers, and
// then opens messages by number and compares headers, text and error codes with what was written.
// Order matters: a file put in place after the open tests the gap between scan and read, not the
// scan itself. Failures of opening an area are read from the library, failures of a message from
// its area.
class FolderRead : public ::testing::Test {
 protected:
  // Each test starts with an empty folder. Zone 3 is not arbitrary: message files here carry net
  // and node, and the header test expects this zone in both addresses.
  void SetUp() override {
    LibrarySettings settings;
    settings.default_zone = 3;
    ASSERT_EQ(library.library_open(settings), 0);
    folder = dir.file("area");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }

  // Scans the folder as it stands at this moment, so the files must be put before the call. The
  // path ends in a slash here; MissingFolderIsNotFound also opens it without one.
  AreaHandle open(uint16_t type = AREA_MSGDIR) { return library.area_open(folder + "/", OPEN_EXISTING, type); }
  void put(const std::string& name, const FixtureMsgFile& m) { write_msg_file(folder + "/" + name, m); }

  // The header of message `number`, read through the library.
  MessageHeader header_of(Area& area, uint32_t number) {
    // Uses EXPECT, since a fatal ASSERT cannot stand in a function that returns a value. After a
    // failed open the caller gets the header as constructed, and the failure is already recorded.
    MessageHeader header;
    MessageHandle message = area.message_open(MSG_READ, number);
    EXPECT_TRUE(message) << area.last_error();
    if (message) {
      EXPECT_EQ(message->message_read(&header, 0, 0, nullptr, 0, nullptr), 0);
    }
    return header;
  }

  // Members are destroyed in reverse order, so the library goes before the directory that holds
  // its areas.
  TempDir dir;
  Library library;
  std::string folder;
};

TEST_F(FolderRead, HeaderKeepsItsBytesAndMapsToTheSquishLayout) {
  FixtureMsgFile m;
  m.from = "Alice Sender";
  m.to = "Bob Reader";
  m.subject = "A subject of some length";
  m.date_text = "05 Mar 95  10:20:30";
  m.times_read = 3;
  m.dest_node = 22;
  m.orig_node = 11;
  m.cost = 9;
  m.orig_net = 101;
  m.dest_net = 202;
  m.written = {dos_date(1995, 3, 5), dos_time(10, 20, 30)};
  m.arrived = {dos_date(1995, 3, 6), dos_time(1, 2, 4)};
  m.reply_to = 17;
  // Stored as a 16-bit word and expected below as a 32-bit value at offset 0, so the upper half
  // must come out zero.
  m.attributes = 0x0181;
  m.next_reply = 40;
  m.text = "\1MSGID: 3:101/11 abcd\rHello\r\0";
  // Assigning from a plain literal stops at its first NUL, so the one written in the literal above
  // is not stored. This adds it, and the text must come back with it.
  m.text.push_back('\0');
  put("7.msg", m);

  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  EXPECT_EQ(area->high_message(), 7u);
  MessageHandle message = area->message_open(MSG_READ, 7);
  ASSERT_TRUE(message);
  ReadMessage got;
  ASSERT_TRUE(read_whole(*message, &got, 5));
  EXPECT_EQ(got.text, m.text);
  // A folder message has no separate control part: the MSGID line stays at the head of the text,
  // and the control length is 0.
  EXPECT_EQ(got.control, "");
  EXPECT_EQ(message->get_control_length(), 0u);
  ASSERT_TRUE(got.header.has_folder_header);
  EXPECT_EQ(std::string(got.header.folder_header.begin(), got.header.folder_header.end()), msg_header_bytes(m));

  const std::string s(got.header.bytes.begin(), got.header.bytes.end());
  EXPECT_EQ(get32(s, 0), 0x0181u);
  // The s suffix keeps the NUL inside the literal, so 12 letters and a terminator make the 13
  // bytes compared. The subject likewise is 24 and 1.
  EXPECT_EQ(s.substr(4, 13), "Alice Sender\0"s);
  EXPECT_EQ(s.substr(40, 11), "Bob Reader\0"s);
  EXPECT_EQ(s.substr(76, 25), "A subject of some length\0"s);
  EXPECT_EQ(get16(s, 148), 3u);  // origin: the library's default zone, net, node, point 0
  EXPECT_EQ(get16(s, 150), 101u);
  EXPECT_EQ(get16(s, 152), 11u);
  EXPECT_EQ(get16(s, 154), 0u);
  EXPECT_EQ(get16(s, 156), 3u);
  EXPECT_EQ(get16(s, 158), 202u);
  EXPECT_EQ(get16(s, 160), 22u);
  // The date written goes to fixed offsets in the Squish header, while the arrival stamp is
  // checked through its accessors.
  EXPECT_EQ(get16(s, 164), m.written.date);
  EXPECT_EQ(get16(s, 166), m.written.time);
  EXPECT_EQ(got.header.arrival_date(), m.arrived.date);
  EXPECT_EQ(got.header.arrival_time(), m.arrived.time);
  // The reply words are 16 bits in the file and 32 bits in the Squish layout; 17 and 40 must
  // arrive widened, with no stray upper bytes.
  EXPECT_EQ(get32(s, 174), 17u);
  EXPECT_EQ(get32(s, 178), 40u);
  EXPECT_EQ(s.substr(218, 20), "05 Mar 95  10:20:30\0"s);
  EXPECT_EQ(get16(s, 238), 0u);
}

TEST_F(FolderRead, OnlyDecimalNamesOfRegularFilesAreMessages) {
  const FixtureMsgFile m;
  // The first four are messages, whatever the case of the extension. The rest each break one rule:
  // 04 has a leading zero, 0 is no message number, and 4294967296 is one more than 32 bits hold,
  // so it must not wrap round to 0.
  for (const char* name : {"1.msg", "3.MSG", "10.Msg", "12.mSG", "04.msg", "0.msg", "a.msg", "5.msg.bak", "6.txt",
                           ".8.msg", "9msg", "9.ms", "4294967296.msg", "-2.msg", "+2.msg", " 2.msg", "lastread"}) {
    put(name, m);
  }
  // These three have good names but are not regular files. Link 21 leads to a valid message and is
  // refused all the same, so links are not followed.
  ASSERT_EQ(::mkdir((folder + "/20.msg").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((folder + "/1.msg").c_str(), (folder + "/21.msg").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere", (folder + "/22.msg").c_str()), 0);

  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  EXPECT_EQ(area->high_message(), 12u);
  // Runs from 0 to past the highest number, so that zero, the gaps, the refused names and the
  // numbers above 12 all give the same error.
  for (uint32_t n = 0; n <= 25; ++n) {
    const bool expected = n == 1 || n == 3 || n == 10 || n == 12;
    MessageHandle message = area->message_open(MSG_READ, n);
    EXPECT_EQ(bool(message), expected) << n;
    if (!expected) {
      EXPECT_EQ(area->last_error(), ERR_NO_MESSAGE) << n;
    }
  }
}

TEST_F(FolderRead, HighestNumberFitsThirtyTwoBits) {
  // The largest uint32_t, 2^32 - 1. Code that adds one to the highest number in 32 bits would get
  // 0 here.
  put("4294967295.msg", FixtureMsgFile{});
  AreaHandle area = open();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 4294967295u);
  EXPECT_TRUE(area->message_open(MSG_READ, 4294967295u));
}

TEST_F(FolderRead, TwoFilesOfOneNumberAreDamage) {
  put("5.msg", FixtureMsgFile{});
  // Both names give number 5, as the extension's case does not count. The two files can stand side
  // by side only where the file system tells case apart.
  put("5.MSG", FixtureMsgFile{});
  EXPECT_FALSE(open());
  EXPECT_EQ(library.library_error(), ERR_DAMAGED);
}

TEST_F(FolderRead, ShortFilesFailTheirMessageOnly) {
  put("1.msg", FixtureMsgFile{});
  write_file(folder + "/2.msg", "");
  // The fixed header takes 190 bytes: 189 is one short and fails, while the 190 zero bytes of the
  // next file are a whole header with an empty text.
  write_file(folder + "/3.msg", std::string(189, 'g'));
  write_file(folder + "/4.msg", std::string(190, '\0'));
  AreaHandle area = open();
  ASSERT_TRUE(area);
  for (uint32_t bad : {2u, 3u}) {
    EXPECT_FALSE(area->message_open(MSG_READ, bad)) << bad;
    EXPECT_EQ(area->last_error(), ERR_BAD_MESSAGE) << bad;
  }
  MessageHandle bare = area->message_open(MSG_READ, 4);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->get_text_length(), 0u);
  MessageHeader header;
  EXPECT_EQ(bare->message_read(&header, 0, 0, nullptr, 0, nullptr), 0);
  // Zero stamp words and an empty date text leave no valid date to take, so the arrival stamp is
  // zero.
  EXPECT_EQ(header.arrival_date(), 0u);
  EXPECT_TRUE(area->message_open(MSG_READ, 1));
}

TEST_F(FolderRead, FileRemovedSinceTheScanIsAGap) {
  put("1.msg", FixtureMsgFile{});
  put("2.msg", FixtureMsgFile{});
  AreaHandle area = open();
  ASSERT_TRUE(area);
  // The area still has number 2 from its scan, so the missing file is noticed when the message is
  // opened. It counts as a gap, not as a bad message.
  ASSERT_EQ(::unlink((folder + "/2.msg").c_str()), 0);
  EXPECT_FALSE(area->message_open(MSG_READ, 2));
  EXPECT_EQ(area->last_error(), ERR_NO_MESSAGE);
}

// The scan gave each file's type; a file put in a message's place since then is still
// no message, and one cut short under an open message fails the read of its text.
TEST_F(FolderRead, FileReplacedSinceTheScanIsNoMessage) {
  FixtureMsgFile m;
  m.text = "some text\r";
  for (const char* name : {"1.msg", "2.msg", "3.msg", "4.msg", "5.msg"}) put(name, m);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  const std::string file = folder + "/";
  ASSERT_EQ(::unlink((file + "2.msg").c_str()), 0);
  ASSERT_EQ(::mkdir((file + "2.msg").c_str(), 0777), 0);
  ASSERT_EQ(::unlink((file + "3.msg").c_str()), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so an
  // open that waits would hang the test.
  ASSERT_EQ(::mkfifo((file + "3.msg").c_str(), 0666), 0);
  ASSERT_EQ(::unlink((file + "4.msg").c_str()), 0);
  // The relative target resolves inside the folder to a good message, so the refusal comes from
  // the link itself and not from what it leads to.
  ASSERT_EQ(::symlink("1.msg", (file + "4.msg").c_str()), 0);
  for (uint32_t replaced : {2u, 3u, 4u}) {
    EXPECT_FALSE(area->message_open(MSG_READ, replaced)) << replaced;
    EXPECT_EQ(area->last_error(), ERR_BAD_MESSAGE) << replaced;
  }

  MessageHandle cut = area->message_open(MSG_READ, 5);
  ASSERT_TRUE(cut);
  // 100 bytes lie inside the 190-byte header, so nothing of the text is left. The read must give
  // -1 rather than a short count, and the length then reads as 0.
  ASSERT_EQ(::truncate((file + "5.msg").c_str(), 100), 0);
  char text[64];
  EXPECT_EQ(cut->message_read(nullptr, 0, sizeof text, text, 0, nullptr), -1);
  EXPECT_EQ(area->last_error(), ERR_BAD_MESSAGE);
  EXPECT_EQ(cut->get_text_length(), 0u);

  // The failures above belong to their own messages: the same area still reads message 1,
  // returning its 10 text bytes.
  MessageHandle whole = area->message_open(MSG_READ, 1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->get_text_length(), m.text.size());
  EXPECT_EQ(whole->message_read(nullptr, 0, sizeof text, text, 0, nullptr), int64_t(m.text.size()));
  EXPECT_EQ(std::string(text, m.text.size()), m.text);
}

TEST_F(FolderRead, MissingFolderIsNotFound) {
  EXPECT_FALSE(library.area_open(dir.file("none"), OPEN_EXISTING, AREA_MSGDIR));
  EXPECT_EQ(library.library_error(), ERR_NOT_FOUND);
  // A plain file in the folder's place gives the same error as a missing path. An empty folder is
  // a valid area whose highest number is 0.
  write_file(dir.file("plain"), "x");
  EXPECT_FALSE(library.area_open(dir.file("plain/"), OPEN_EXISTING, AREA_MSGDIR));
  EXPECT_EQ(library.library_error(), ERR_NOT_FOUND);
  AreaHandle empty = library.area_open(folder, OPEN_EXISTING, AREA_MSGDIR);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->high_message(), 0u);
}

TEST_F(FolderRead, ReadingChangesNoFile) {
  FixtureMsgFile m;
  // Read as a DOS date, neither 1 nor 0 has a month. A reader that put a proper stamp in place of
  // these words would change the bytes compared at the end.
  m.raw_stamp_words = std::array<uint16_t, 4>{1, 2, 0, 0};  // zones in place of dates
  m.text = "text\r";
  put("1.msg", m);
  // An access time before the file's change, which any reader's read would move on.
  const struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/1.msg").c_str(), times, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat((folder + "/1.msg").c_str(), &before), 0);
  {
    // The inner block ends the handles before the second stat, so that a write made on closing
    // would be seen too. Locking and unlocking must also leave the message file alone.
    AreaHandle area = open();
    ReadMessage got;
    MessageHandle message = area->message_open(MSG_READ, 1);
    ASSERT_TRUE(read_whole(*message, &got));
    EXPECT_EQ(area->area_lock(), 0);
    EXPECT_EQ(area->area_unlock(), 0);
  }
  struct stat after {};
  ASSERT_EQ(::stat((folder + "/1.msg").c_str(), &after), 0);
  EXPECT_EQ(read_file(folder + "/1.msg"), msg_file_bytes(m));
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "reading to pack is no reader's reading";
}

// Only a file's owner may read it without touching its access time: another user's
// messages are read all the same.
TEST_F(FolderRead, AnotherUsersMessagesAreRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
  for (uint32_t number = 1; number <= 3; ++number) {
    FixtureMsgFile m;
    m.subject = "Message " + std::to_string(number);
    put(std::to_string(number) + ".msg", m);
  }
  // The child gives up root's rights, so others must be able to search the temporary directory.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The groups go first and the user id last: once the user id is dropped, the process no longer
    // has the right to change its groups. The child leaves by _exit, so it runs neither the
    // destructors of the fixture it shares in copy nor the rest of the tests.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    AreaHandle area = open();
    if (!area) ::_exit(4);
    for (uint32_t number = 1; number <= 3; ++number) {
      MessageHeader header;
      MessageHandle message = area->message_open(MSG_READ, number);
      // Exit codes 11 to 13 name the message that failed, since the parent sees nothing of the
      // child but its status.
      if (!message || message->message_read(&header, 0, 0, nullptr, 0, nullptr) != 0) ::_exit(10 + int(number));
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become another user; 4: not opened; 1N: message N not read";
}

// The arrival stamp: the word pair at 180 when a valid date, else the date written at
// 176 when valid, else the text date when it parses, else zero.
TEST_F(FolderRead, ArrivalStampRules) {
  const uint16_t d94 = dos_date(1994, 1, 1), t94 = dos_time(12, 34, 56);
  struct Case {
    const char* name;
    std::array<uint16_t, 4> words;  // at 176, 178, 180, 182
    const char* text;
    DosStamp expected;
  };
  // In a DOS date the day is bits 0 to 4 and the month bits 5 to 8, so the masks 0x1F and 0x1E0
  // clear them, and 13 << 5 sets a month that does not exist. When the date written is taken, its
  // time word comes along unchanged, as the 77 shows. DOS times count in steps of two seconds, so
  // 23:59:59 is expected as 23:59:58. Two-digit years turn at 80: 79 is 2079, 80 is 1980.
  const Case cases[] = {
      {"arrival word pair", {dos_date(2001, 2, 3), 5, dos_date(2002, 3, 4), dos_time(5, 6, 8)}, "01 Jan 94  12:34:56",
       {dos_date(2002, 3, 4), dos_time(5, 6, 8)}},
      {"arrival month 0: date written", {dos_date(2001, 2, 3), 77, uint16_t(dos_date(2002, 1, 4) & ~0x1E0), 1}, "",
       {dos_date(2001, 2, 3), 77}},
      {"arrival month 13: date written", {dos_date(2001, 2, 3), 77, uint16_t((dos_date(2002, 1, 4) & ~0x1E0) | 13 << 5), 1},
       "", {dos_date(2001, 2, 3), 77}},
      {"arrival day 0: date written", {dos_date(2001, 2, 3), 77, uint16_t(dos_date(2002, 5, 1) & ~0x1F), 1}, "",
       {dos_date(2001, 2, 3), 77}},
      {"zones and points: text date", {2, 2, 0, 0}, "01 Jan 94  12:34:56", {d94, t94}},
      {"all zero: text date", {0, 0, 0, 0}, "01 Jan 94  12:34:56", {d94, t94}},
      {"year 79 is 2079", {0, 0, 0, 0}, "31 Dec 79  23:59:59", {dos_date(2079, 12, 31), dos_time(23, 59, 58)}},
      {"year 80 is 1980", {0, 0, 0, 0}, "01 Feb 80  00:00:00", {dos_date(1980, 2, 1), 0}},
      {"year 00 is 2000", {0, 0, 0, 0}, "29 Feb 00  01:02:03", {dos_date(2000, 2, 29), dos_time(1, 2, 2)}},
      {"four-digit year", {0, 0, 0, 0}, "7 Jul 2031 08:09:10", {dos_date(2031, 7, 7), dos_time(8, 9, 10)}},
      {"day name, no seconds", {0, 0, 0, 0}, "Sat  1 Jan 94 12:34", {d94, dos_time(12, 34, 0)}},
      {"month in capitals", {0, 0, 0, 0}, "01 JAN 94  12:34:56", {d94, t94}},
      {"text not a date", {0, 0, 0, 0}, "yesterday", {}},
      {"unknown month", {0, 0, 0, 0}, "01 Foo 94  12:34:56", {}},
      {"day 32", {0, 0, 0, 0}, "32 Jan 94  12:34:56", {}},
      {"hour 24", {0, 0, 0, 0}, "01 Jan 94  24:00:00", {}},
      {"no time", {0, 0, 0, 0}, "01 Jan 94", {}},
      {"year before 1980", {0, 0, 0, 0}, "01 Jan 1979 12:00:00", {}},
      {"empty text", {0, 0, 0, 0}, "", {}},
  };
  // Files are numbered from 1 in table order, and the reading loop below counts the same way; the
  // two must stay in step.
  uint32_t number = 1;
  for (const Case& c : cases) {
    FixtureMsgFile m;
    m.raw_stamp_words = c.words;
    m.date_text = c.text;
    put(std::to_string(number++) + ".msg", m);
  }
  // A text of all 20 bytes, without a NUL, ends at the field: the digits of the next
  // field ("77" in times read) are not part of its seconds.
  FixtureMsgFile full;
  full.raw_stamp_words = std::array<uint16_t, 4>{0, 0, 0, 0};
  // Two spaces, 9 bytes of date, a space and 8 of time make 20, so no room is left for a NUL. A
  // parser running on would read the seconds as 5677.
  full.date_text = "  01 Jan 94 12:34:56";
  full.times_read = uint16_t('7' | '7' << 8);
  put(std::to_string(number) + ".msg", full);

  AreaHandle area = open();
  ASSERT_TRUE(area);
  number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageHeader header = header_of(*area, number++);
    EXPECT_EQ((DosStamp{header.arrival_date(), header.arrival_time()}), c.expected);
  }
  // After the loop the number is one past the last case, which is the file with the full date
  // field.
  const MessageHeader header = header_of(*area, number);
  EXPECT_EQ((DosStamp{header.arrival_date(), header.arrival_time()}), (DosStamp{d94, t94}));
}

TEST_F(FolderRead, EchoFolderKeepsTheHighWaterMarkInMessageOne) {
  FixtureMsgFile store;
  // The mark lives in the reply word of 1.msg, the same word that holds a reply link in an
  // ordinary message.
  store.reply_to = 321;
  put("1.msg", store);
  put("2.msg", FixtureMsgFile{});
  AreaHandle echo = open(AREA_MSGDIR | AREA_ECHO);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->get_high_water(), 321u);
  EXPECT_EQ(echo->high_message(), 2u);
  EXPECT_FALSE(echo->message_open(MSG_READ, 1));  // the store is no message
  EXPECT_EQ(echo->last_error(), ERR_NO_MESSAGE);
  EXPECT_TRUE(echo->message_open(MSG_READ, 2));
  EXPECT_NE(echo->set_high_water(5), 0);  // an area being read is not written
  EXPECT_EQ(read_file(folder + "/1.msg"), msg_file_bytes(store));

  // Without the echo flag there is no mark, and 1.msg is a message.
  AreaHandle plain = open(AREA_MSGDIR);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_high_water(), 0u);
  EXPECT_TRUE(plain->message_open(MSG_READ, 1));
}

TEST_F(FolderRead, EchoFolderWithoutStoreHasMarkZero) {
  put("2.msg", FixtureMsgFile{});
  AreaHandle echo = open(AREA_MSGDIR | AREA_ECHO);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->get_high_water(), 0u);
  // The reply word starts at byte 184, far past these 4 bytes. A short store counts as mark 0 and
  // does not keep the area from opening.
  write_file(folder + "/1.msg", "tiny");  // a store too short to hold the word
  AreaHandle again = open(AREA_MSGDIR | AREA_ECHO);
  EXPECT_EQ(again->get_high_water(), 0u);
}

}  // namespace
}  // namespace zavik::testing
