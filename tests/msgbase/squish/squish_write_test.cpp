// Creating Squish bases through the library: the empty base, the refusal to replace a
// base that may hold messages, copies checked by the independent checker, messages of
// any size through fixed buffers, incomplete messages, settings and locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "../area_copy.h"
#include "msgbase/msgbase.h"
#include "../lock_probe.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

// What lies at `path`: a regular file's bytes, or a word for anything else.
std::string snapshot(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "<none>";
  if (!S_ISREG(info.st_mode)) return "<not a file>";
  return read_file(path);
}

// The bytes are built by the same helper that gives the expected headers, so a test compares like
// with like. The copy has no bound of its own: the helper's string must not be longer than the
// header's byte array.
MessageHeader header_of(const FixtureMessage& m) {
  MessageHeader header;
  const std::string bytes = squish_header_bytes(m);
  std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
  return header;
}

// The header a copy must carry: the source's, with the new id and its valid flag.
std::string renumbered(std::string header, uint32_t id) {
  // The flag is ORed in so that the other attribute bits survive: 0x0100 becomes 0x00020100. Both
  // the flag and the id at offset 214 are set whatever the source held, and since the header came
  // by value the caller's string stays as it was.
  put32(header, 0, get32(header, 0) | 0x00020000);
  put32(header, 214, id);
  return header;
}

// Shared ground for the tests: a temporary folder and one open library. The handles live in the
// test bodies, so they are destroyed before these members are.
class SquishWrite : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs with a library that
  // did not open.
  void SetUp() override { ASSERT_EQ(library.library_open(LibrarySettings{}), 0); }

  // The handle may come back empty; the test must check it, or look at library_error, before
  // relying on it. Names have no extension: the base is the pair of files name.sqd and name.sqi.
  AreaHandle create(const std::string& name = "new") {
    return library.area_open(dir.file(name), OPEN_CREATE, AREA_SQUISH);
  }
  AreaHandle open(const std::string& name) { return library.area_open(dir.file(name), OPEN_EXISTING, AREA_SQUISH); }

  // A source base whose messages differ in each respect a copy could get wrong: gaps in the ids,
  // an empty name, missing control information, slack, a free frame and a received message. It is
  // static so that lambdas without a captured object can use it too.
  static FixtureBase varied() {
    FixtureBase base;
    const char* names[] = {"Sysop", "ALL", "Zebulon Quackenbush-Smith", "", "Received One"};
    uint32_t id = 3;
    for (int i = 0; i < 5; ++i) {
      FixtureMessage m;
      m.id = id;
      // The ids come out as 3, 4, 6, 9 and 13, so a copy numbered 1 to 5 cannot be mistaken for
      // one that kept its source's ids.
      id += uint32_t(i + 1);  // gaps of growing size
      m.to = names[i];
      m.from = "Writer " + std::to_string(i);
      m.attributes = i == 4 ? 0x0004 : 0x0100;  // the last was received
      m.arrived = {dos_date(2020 + i, i + 1, 10 + i), dos_time(i, 2 * i, 0)};
      // Messages 0, 2 and 4 get control information ending in three zero bytes. The explicit
      // length 3 is needed, because a string built from the bare literal would stop at the first
      // zero and be empty.
      if (i % 2 == 0) m.control = std::string("\1MSGID: 2:5/6 ") + char('a' + i) + std::string("\0\0\0", 3);
      m.text = std::string(size_t(100 * i + 1), char('A' + i)) + "\r";
      // Slack of 0, 7, 14, 21 and 28 bytes, which a copy must leave behind.
      m.slack = uint32_t(i * 7);
      m.free_before = i == 2 ? 500 : 0;
      m.id_field = i != 1;
      base.messages.push_back(m);
    }
    // Lies between the ids 9 and 13. It is past the end of a copy numbered 1 to 5, so it would
    // make no sense there unchanged.
    base.high_water = 10;
    base.base_name = "SOME.ECHO";
    base.skip_count = 3;
    base.count_limit = 500;
    base.age_limit = 30;
    return base;
  }

  TempDir dir;
  // Declared after the folder and so destroyed before it: the library goes while its files still
  // exist.
  Library library;
};

TEST_F(SquishWrite, NewBaseIsTheEmptyBaseOfTheFormat) {
  AreaHandle area = create();
  ASSERT_TRUE(area) << library.library_error();
  EXPECT_EQ(area->high_message(), 0u);
  const std::string sqd = read_file(dir.file("new.sqd"));
  ASSERT_EQ(sqd.size(), 256u);
  EXPECT_EQ(read_file(dir.file("new.sqi")), "");
  // The whole header is spelled out and all else must be zero. Set are its own length 256, the
  // next id 1 at offset 20, the end of the frames at 120, which is just past the header, and the
  // frame header length 28 at 130.
  std::string expected(256, '\0');
  put16(expected, 0, 256);
  put32(expected, 20, 1);
  put32(expected, 120, 256);
  put16(expected, 130, 28);
  // Compared before the close and again after it: the header is complete on disk as soon as the
  // base is created, and closing an unused base changes nothing.
  EXPECT_EQ(sqd, expected);
  EXPECT_EQ(area->area_close(), 0);
  EXPECT_EQ(read_file(dir.file("new.sqd")), expected);
  EXPECT_TRUE(check_squish(dir.file("new")).problems.empty());
}

TEST_F(SquishWrite, CopyOfEveryMessagePassesTheChecker) {
  const FixtureBase base = varied();
  write_squish(dir.file("old"), base);
  AreaHandle from = open("old");
  AreaHandle to = create();
  ASSERT_TRUE(from && to);
  ASSERT_EQ(to->copy_base_settings(*from), 0);
  // The buffers are kept smaller than the data, so that pieces have to be joined: the longest text
  // has 402 bytes against 64, and the control information has 18 bytes against 16.
  const CopyResult copy = copy_area(*from, *to, 64, 16);
  ASSERT_EQ(copy.failure, "");
  EXPECT_EQ(copy.copied.size(), 5u);
  EXPECT_EQ(to->high_message(), 5u);
  // Message 4 of the copy is the source's id 9, the last one not above the source's mark of 10.
  ASSERT_EQ(to->set_high_water(4), 0);
  // The checker reads the files themselves, so the base is closed first and its result tested, as
  // buffered data may still fail to be written there.
  ASSERT_EQ(to->area_close(), 0);

  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const CheckedMessage& got = report.messages[i];
    EXPECT_EQ(got.id, i + 1);
    // The whole header is compared, so a lost date, name or attribute shows up here, not just a
    // wrong id.
    EXPECT_EQ(got.header, renumbered(squish_header_bytes(base.messages[i]), uint32_t(i + 1)));
    EXPECT_EQ(got.control, base.messages[i].control);
    EXPECT_EQ(got.text, base.messages[i].text);
  }
  // No slack and no free frames: frames follow each other from offset 256.
  EXPECT_EQ(report.messages[0].frame, 256u);
  EXPECT_EQ(get32(report.header, 112), 0u);
  const std::string& h = report.header;
  EXPECT_EQ(get32(h, 4), 5u);
  EXPECT_EQ(get32(h, 8), 5u);
  EXPECT_EQ(get32(h, 16), 4u);
  // The next id to give out is one past the last message: five messages, so 6.
  EXPECT_EQ(get32(h, 20), 6u);
  // The explicit length 10 brings the closing zero byte into the comparison, so a longer name with
  // the same start would fail.
  EXPECT_EQ(h.substr(24, 10), std::string("SOME.ECHO\0", 10));
  EXPECT_EQ(get32(h, 12), 3u);
  EXPECT_EQ(get32(h, 124), 500u);
  EXPECT_EQ(get16(h, 128), 30u);

  // The new base reads back through the library as well.
  AreaHandle back = open("new");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->high_message(), 5u);
  EXPECT_EQ(back->get_high_water(), 4u);
}

TEST_F(SquishWrite, MessageWriteInOnePieceAsThePackerCopies) {
  FixtureMessage m;
  m.to = "Someone";
  m.control = "\1PID: X";
  m.text = "Body\r";
  AreaHandle area = create();
  const MessageHeader header = header_of(m);
  for (int i = 0; i < 3; ++i) {
    MessageHandle message = area->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(message);
    // The first piece is as long as the announced total, so this one call completes the message
    // and the close can succeed. The same header serves three times, and the ids still come out as
    // 1, 2 and 3.
    ASSERT_EQ(message->message_write(false, &header, m.text.data(), m.text.size(), m.text.size(),
                                     uint32_t(m.control.size()), m.control.data()),
              0);
    ASSERT_EQ(message->message_close(), 0);
    EXPECT_EQ(area->high_message(), uint32_t(i + 1));
  }
  ASSERT_EQ(area->area_close(), 0);
  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 3u);
  EXPECT_EQ(report.messages[2].id, 3u);
  EXPECT_EQ(report.messages[2].control, m.control);
  EXPECT_EQ(report.messages[2].text, m.text);
}

TEST_F(SquishWrite, TextArrivingInAppendsAfterAFirstWrite) {
  FixtureMessage m;
  AreaHandle area = create();
  const MessageHeader header = header_of(m);
  MessageHandle message = area->message_open(MSG_CREATE, 0);
  // Announces 9 bytes of text but brings only 3, with all 2 bytes of control information. The two
  // appends below add 3 each, through either call, and reach exactly 9.
  ASSERT_EQ(message->message_write(false, &header, "abc", 3, 9, 2, "\1K"), 0);
  ASSERT_EQ(message->message_write(true, nullptr, "def", 3, 0, 0, nullptr), 0);
  ASSERT_EQ(message->message_append_text("ghi", 3), 0);
  // The tenth byte is refused, but the refusal does no harm: the close still succeeds and the text
  // stays at nine bytes.
  EXPECT_NE(message->message_append_text("j", 1), 0);  // more than announced
  EXPECT_EQ(area->last_error(), ERR_BAD_ARGUMENT);
  ASSERT_EQ(message->message_close(), 0);
  ASSERT_EQ(area->area_close(), 0);
  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 1u);
  EXPECT_EQ(report.messages[0].text, "abcdefghi");
  EXPECT_EQ(report.messages[0].control, "\1K");
}

// 1 MiB of text and 100 KiB of control information pass whole through the packer's
// buffers of 256 KiB and 64 KiB, read at offsets and appended in pieces.
TEST_F(SquishWrite, BigMessagesCopyWholeThroughFixedBuffers) {
  FixtureBase base;
  FixtureMessage big_text;
  big_text.id = 1;
  big_text.text.resize(1 << 20);
  // As 7919 leaves 15 when divided by 26, the letters repeat every 26 bytes. 262144 is no multiple
  // of 26, so neighbouring buffers differ and a piece repeated or put in the wrong place is
  // noticed.
  for (size_t i = 0; i < big_text.text.size(); ++i) big_text.text[i] = char('a' + (i * 7919) % 26);
  FixtureMessage big_control;
  big_control.id = 2;
  big_control.control.resize(100 * 1024);
  // A byte of value 1 at every 97th place, with letters between, gives many control lines of which
  // some straddle the edge of a buffer.
  for (size_t i = 0; i < big_control.control.size(); ++i) big_control.control[i] = char(i % 97 == 0 ? 1 : 'A' + i % 26);
  big_control.text = "short text\r";
  FixtureMessage both = big_text;
  both.id = 3;
  both.control = big_control.control;
  base.messages = {big_text, big_control, both};
  write_squish(dir.file("old"), base);

  AreaHandle from = open("old");
  AreaHandle to = create();
  // The text of 1 MiB fills the first buffer four times exactly, while the 102400 bytes of control
  // information take one full buffer of 65536 and a rest of 36864.
  const CopyResult copy = copy_area(*from, *to, 262144, 65536);
  ASSERT_EQ(copy.failure, "");
  ASSERT_EQ(to->area_close(), 0);
  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of text; only the
    // index is shown.
    EXPECT_TRUE(report.messages[i].text == base.messages[i].text) << i;
    EXPECT_TRUE(report.messages[i].control == base.messages[i].control) << i;
  }
}

TEST_F(SquishWrite, IncompleteMessageFailsAndLeavesAWellFormedBase) {
  FixtureMessage m;
  m.text = "whole\r";
  const MessageHeader header = header_of(m);
  AreaHandle area = create();
  {
    MessageHandle first = area->message_open(MSG_CREATE, 0);
    ASSERT_EQ(first->message_write(false, &header, m.text.data(), m.text.size(), m.text.size(), 0, nullptr), 0);
    ASSERT_EQ(first->message_close(), 0);
  }
  {
    MessageHandle cut = area->message_open(MSG_CREATE, 0);
    // Announces 10 bytes of control information and 1000 of text. Only 4 control bytes follow, so
    // text is refused and the close fails.
    ASSERT_EQ(cut->message_begin(header, 10, 1000), 0);
    ASSERT_EQ(cut->message_append_control("\1abc", 4), 0);
    EXPECT_NE(cut->message_append_text("x", 1), 0);  // control is not complete yet
    EXPECT_NE(cut->message_close(), 0);
    EXPECT_EQ(area->high_message(), 1u);
  }
  {
    // Opened but never begun, so it announced no size. Its close fails as well, yet it leaves no
    // frame behind.
    MessageHandle never_written = area->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(never_written);
    EXPECT_NE(never_written->message_close(), 0);
  }
  {
    MessageHandle dropped = area->message_open(MSG_CREATE, 0);
    ASSERT_EQ(dropped->message_begin(header, 0, 50), 0);
    ASSERT_EQ(dropped->message_append_text("half", 4), 0);
    // Destroyed without a close: it is finished, and fails, all the same.
  }
  {
    // Gets id 2, directly after the first message: the three failed ones used up no ids and did
    // not block the creation of another.
    MessageHandle last = area->message_open(MSG_CREATE, 0);
    ASSERT_EQ(last->message_write(false, &header, m.text.data(), m.text.size(), m.text.size(), 0, nullptr), 0);
    ASSERT_EQ(last->message_close(), 0);
  }
  EXPECT_EQ(area->high_message(), 2u);
  ASSERT_EQ(area->area_close(), 0);

  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 2u);
  EXPECT_EQ(report.messages[0].id, 1u);
  EXPECT_EQ(report.messages[1].id, 2u);
  EXPECT_EQ(report.messages[1].text, "whole\r");
  // The two cut messages became free frames of their announced size.
  const std::string sqd = read_file(dir.file("new.sqd"));
  const uint32_t first_free = get32(report.header, 112);
  // Zero means that the free list is empty. It must be ruled out before the value is used as an
  // offset into the data file.
  ASSERT_NE(first_free, 0u);
  EXPECT_EQ(get16(sqd, first_free + 24), 1);
  // Offset 12 of a frame holds its length without the frame header: 238 bytes of message header,
  // 10 of control information and 1000 of text make 1248. The last free frame has 288. The last
  // message needs only 244 and would fit in either, but both are still whole, so it was put
  // elsewhere.
  EXPECT_EQ(get32(sqd, first_free + 12), 238u + 10 + 1000);
  EXPECT_EQ(get32(sqd, get32(report.header, 116) + 12), 238u + 50);
}

// Enough messages to flush the index records and the frames to their files many times,
// with cut messages whose links must be mended in frames that already reached the file.
TEST_F(SquishWrite, ManyMessagesAcrossBufferFlushesWithCutOnesBetween) {
  AreaHandle area = create();
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < 12000; ++i) {
    FixtureMessage m;
    m.to = "User " + std::to_string(i % 17);
    m.attributes = i % 5 == 0 ? 0x0004 : 0;
    const MessageHeader header = header_of(m);
    // Lengths run from 0 to 1999 in a scattered order, so message ends fall at varied places in
    // the buffers. The first text is empty.
    std::string text(size_t(i * 37 % 2000), char('a' + i % 26));
    MessageHandle message = area->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(message) << i;
    // Picks 124 of the 12000 messages, beginning with 13 and 110, which leaves 11876 good ones.
    if (i % 97 == 13) {
      // Announced 300 KiB, more than the buffer holds, so its start is in the file.
      ASSERT_EQ(message->message_begin(header, 0, 300 * 1024), 0);
      ASSERT_EQ(message->message_append_text(text.data(), text.size()), 0);
      EXPECT_NE(message->message_close(), 0);
      // Leaves the text out of the expected list. It also destroys the failed handle before the
      // next message is opened.
      continue;
    }
    ASSERT_EQ(message->message_write(false, &header, text.data(), text.size(), text.size(), 0, nullptr), 0);
    ASSERT_EQ(message->message_close(), 0);
    texts.push_back(text);
  }
  EXPECT_EQ(area->high_message(), texts.size());
  ASSERT_EQ(area->area_close(), 0);
  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // The good messages are numbered without gaps, although cut ones lie between them.
    ASSERT_EQ(report.messages[i].id, i + 1);
    ASSERT_EQ(report.messages[i].text, texts[i]) << i;
  }
}

// Reply links renumbered in a base whose index records went to their file in many
// flushes: every link is found through the records written, and only links change.
TEST_F(SquishWrite, RenumberedLinksReachEveryMessageOfALargeBase) {
  struct HalvingMap final : NumberMap {
    // Even numbers are halved, and 0 means that the message is gone. So 12 becomes 6 and 11
    // becomes 0; a link that was already 0 stays 0.
    uint32_t new_number(uint32_t old_number) const override { return old_number % 2 == 0 ? old_number / 2 : 0; }
  };
  constexpr uint32_t kCount = 14000;
  AreaHandle area = create();
  for (uint32_t i = 1; i <= kCount; ++i) {
    FixtureMessage m;
    m.reply_to = i % 3 == 0 ? 0 : i + 10;
    // The first reply is 0 for every fifth message, so that there is a hole in front of the 7 and
    // the 8, and not only links that vanish through the map.
    m.replies = {i % 5 == 0 ? 0 : 2 * i, 7, 8};
    const MessageHeader header = header_of(m);
    MessageHandle message = area->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->message_write(false, &header, "x", 1, 1, 0, nullptr), 0);
    ASSERT_EQ(message->message_close(), 0);
  }
  AreaHandle source = create("unused");
  // Runs after all messages are closed but while the base is still being created; the links are
  // changed in messages that were already written.
  ASSERT_EQ(area->renumber_links(HalvingMap{}, *source), 0);
  ASSERT_EQ(area->area_close(), 0);

  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), kCount);
  const HalvingMap map;
  for (uint32_t i = 1; i <= kCount; ++i) {
    const std::string& header = report.messages[i - 1].header;
    const uint32_t reply_to = i % 3 == 0 ? 0 : map.new_number(i + 10);
    ASSERT_EQ(get32(header, 174), reply_to) << i;
    // The replies that survive move to the front: 2 * i halves to i, 7 goes, 8 becomes 4.
    std::vector<uint32_t> replies;
    if (i % 5 != 0) replies.push_back(i);
    replies.push_back(4);
    // A header has nine reply slots of 4 bytes, from offset 178 up to the id at 214. The slots
    // freed by moving the links forward must be zero. For message 5 the list 0, 7, 8 becomes a
    // single 4.
    replies.resize(9, 0);
    for (size_t slot = 0; slot < 9; ++slot) ASSERT_EQ(get32(header, 178 + 4 * slot), replies[slot]) << i;
    FixtureMessage expected;
    expected.reply_to = reply_to;
    std::copy(replies.begin(), replies.end(), expected.replies.begin());
    expected.id = i;
    // Builds the header anew from the expected links and compares all of it, which shows that
    // renumbering touched no other byte.
    ASSERT_EQ(header, squish_header_bytes(expected)) << i;
  }
}

TEST_F(SquishWrite, OneNewMessageAtATimeAndOnlyCreatedBasesTakeThem) {
  AreaHandle area = create();
  MessageHandle first = area->message_open(MSG_CREATE, 0);
  ASSERT_TRUE(first);
  // The first message stays open through all these calls, and each request for another must yield
  // an empty handle.
  EXPECT_FALSE(area->message_open(MSG_CREATE, 0));
  EXPECT_EQ(area->last_error(), ERR_BAD_ARGUMENT);
  EXPECT_FALSE(area->message_open(MSG_CREATE, 7));
  EXPECT_FALSE(area->message_open(MSG_READ, 1));  // a base being written is not read
  EXPECT_EQ(area->last_error(), ERR_BAD_ARGUMENT);
  // A message being written cannot be read through its own handle either; the failure is -1, not a
  // length of zero.
  EXPECT_EQ(first->message_read(nullptr, 0, 0, nullptr, 0, nullptr), -1);
}

TEST_F(SquishWrite, AreaClosedBeforeItsNewMessage) {
  FixtureMessage m;
  m.text = "complete\r";
  const MessageHeader header = header_of(m);
  AreaHandle area = create();
  MessageHandle message = area->message_open(MSG_CREATE, 0);
  ASSERT_EQ(message->message_write(false, &header, m.text.data(), m.text.size(), m.text.size(), 0, nullptr), 0);
  ASSERT_EQ(area->area_close(), 0);
  // The message had all its text when the area was closed, so closing it afterwards still reports
  // success. Compare the next test, where it was cut short.
  EXPECT_EQ(message->message_close(), 0);
  area.reset();
  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 1u);
  EXPECT_EQ(report.messages[0].text, "complete\r");
}

TEST_F(SquishWrite, HandlesDestroyedInAnyOrder) {
  FixtureMessage m;
  const MessageHeader header = header_of(m);
  AreaHandle area = create();
  MessageHandle message = area->message_open(MSG_CREATE, 0);
  ASSERT_EQ(message->message_begin(header, 0, 4), 0);
  area.reset();  // closes the base; the message was cut short
  // The handle outlives its base. Even the very 4 bytes that were announced come too late: both
  // calls must fail cleanly and not touch the closed base.
  EXPECT_NE(message->message_append_text("abcd", 4), 0);
  EXPECT_NE(message->message_close(), 0);
  const SquishReport report = check_squish(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  EXPECT_TRUE(report.messages.empty());
}

TEST_F(SquishWrite, HashAndReceivedBitInTheIndex) {
  AreaHandle area = create();
  // Not received, received, and received together with another attribute bit, so that the index is
  // seen to depend on the bit 0x0004 alone.
  for (uint32_t attributes : {0x0000u, 0x0004u, 0x0104u}) {
    FixtureMessage m;
    m.to = "Mixed Case NAME";
    m.attributes = attributes;
    const MessageHeader header = header_of(m);
    MessageHandle message = area->message_open(MSG_CREATE, 0);
    // Without any text or control information the message is complete from the start, so null
    // pointers with zero lengths are accepted.
    ASSERT_EQ(message->message_write(false, &header, nullptr, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(message->message_close(), 0);
  }
  ASSERT_EQ(area->area_close(), 0);
  const std::string sqi = read_file(dir.file("new.sqi"));
  // Three records of 12 bytes, each with its hash at offset 8, hence the offsets 8, 20 and 32
  // below. The top bit of the hash tells that the message was received, and the hash itself
  // ignores the case of the name.
  ASSERT_EQ(sqi.size(), 36u);
  EXPECT_EQ(get32(sqi, 8), squish_name_hash("mixed case name", false));
  EXPECT_EQ(get32(sqi, 20), squish_name_hash("Mixed Case NAME", true));
  EXPECT_EQ(get32(sqi, 32) >> 31, 1u);
  // A short name, worked by hand: 'a' = 0x61, then (0x61 << 4) + 0x62.
  EXPECT_EQ(squish_name_hash("AB", false), 0x672u);
  EXPECT_TRUE(check_squish(dir.file("new")).problems.empty());
}

// The packed copy of a tosser's area keeps the tosser's purge settings.
TEST_F(SquishWrite, BaseSettingsCopyOnlyIntoANewSquishBase) {
  write_squish(dir.file("old"), varied());
  AreaHandle from = open("old");
  ASSERT_NE(from->copy_base_settings(*from), 0);  // the source is not being created
  ASSERT_TRUE(library.library_open(LibrarySettings{}) == 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  AreaHandle folder = library.area_open(dir.file("folder"), OPEN_EXISTING, AREA_MSGDIR);
  ASSERT_TRUE(folder);
  AreaHandle to = create();
  // Here the target is right but the source is a folder, which has no Squish settings to give.
  // With the refusal above, both ends are covered.
  EXPECT_NE(to->copy_base_settings(*folder), 0);
  EXPECT_EQ(folder->copy_base_settings(*from), 0);  // folders keep none: nothing to do
}

TEST_F(SquishWrite, CreateRefusesWhateverMayHoldMessages) {
  struct Case {
    const char* name;
    // Receives the path without an extension and puts the obstacle there; each case adds .sqd or
    // .sqi itself.
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"a base with messages", [](const std::string& p) { write_squish(p, SquishWrite::varied()); }},
      {"a lone index that is not empty",
       [](const std::string& p) { write_file(p + ".sqi", build_squish(SquishWrite::varied()).sqi); }},
      {"a data file that is no Squish header", [](const std::string& p) { write_file(p + ".sqd", std::string(300, 'g')); }},
      {"a data file shorter than a header", [](const std::string& p) { write_file(p + ".sqd", "short"); }},
      {"an empty data file", [](const std::string& p) { write_file(p + ".sqd", ""); }},
      {"an empty base with a non-empty index",
       [](const std::string& p) {
         SquishFiles files = build_squish(FixtureBase{});
         // The header counts no messages, but an index of 12 bytes is as long as one record, which
         // is enough for a refusal.
         files.sqi = std::string(12, '\0');
         write_squish_files(p, files);
       }},
      {"a folder in the data file's place", [](const std::string& p) { ::mkdir((p + ".sqd").c_str(), 0755); }},
      {"a link in the data file's place",
       [](const std::string& p) {
         // The target is a proper empty base, which could be started afresh if it stood there
         // itself. So it is the link alone that causes the refusal.
         write_squish(p + "-target", FixtureBase{});
         (void)::symlink((p + "-target.sqd").c_str(), (p + ".sqd").c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    const std::string path = place.file("tempbase");
    c.make(path);
    // Both files are recorded, including a missing one, so a refused create that leaves a new
    // index beside a foreign data file would be caught too.
    const std::string sqd_before = snapshot(path + ".sqd");
    const std::string sqi_before = snapshot(path + ".sqi");
    EXPECT_FALSE(library.area_open(path, OPEN_CREATE, AREA_SQUISH));
    // Asked of the library, because a failed open gives no area that could hold the error.
    EXPECT_EQ(library.library_error(), ERR_BASE_EXISTS);
    EXPECT_EQ(snapshot(path + ".sqd"), sqd_before);
    EXPECT_EQ(snapshot(path + ".sqi"), sqi_before);
  }
}

// An empty base left behind (even with stray frames after a crash before its header
// was written) is started afresh.
TEST_F(SquishWrite, CreateStartsAnEmptyBaseAfresh) {
  struct Case {
    const char* name;
    bool with_index;
  };
  for (const Case& c : {Case{"index empty", true}, Case{"index missing", false}}) {
    SCOPED_TRACE(c.name);
    TempDir place;
    const std::string path = place.file("tempbase");
    FixtureBase leftover;
    // Values unlike those of a new base: if the old header were kept, the next id would be 77 and
    // not 1, and the mark 12 and not 0.
    leftover.next_id = 77;
    leftover.high_water = 12;
    SquishFiles files = build_squish(leftover);
    // Drops the other base's header of 256 bytes and appends just its frames, behind a header that
    // says there are none.
    files.sqd += build_squish(varied()).sqd.substr(256);  // frames the header never counted
    write_file(path + ".sqd", files.sqd);
    if (c.with_index) write_file(path + ".sqi", "");

    AreaHandle area = library.area_open(path, OPEN_CREATE, AREA_SQUISH);
    ASSERT_TRUE(area) << library.library_error();
    EXPECT_EQ(area->get_high_water(), 0u);
    // Read while the area is still open: the stray frames are cut off at creation, not at the
    // close.
    EXPECT_EQ(read_file(path + ".sqd").size(), 256u);
    ASSERT_EQ(area->area_close(), 0);
    const SquishReport report = check_squish(path);
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    EXPECT_EQ(get32(report.header, 20), 1u);
  }
}

TEST_F(SquishWrite, NewBaseTakesAWriteLock) {
  AreaHandle area = create();
  ASSERT_EQ(area->area_lock(), 0);
  // A process does not conflict with its own fcntl locks, so another process has to try. Even a
  // read lock is refused, which shows that the lock held is a write lock and not a shared one.
  EXPECT_FALSE(child_could_lock(dir.file("new.sqd"), F_RDLCK));
  ASSERT_EQ(area->area_unlock(), 0);
  // A write lock is refused if any lock is left, so its success shows that the unlock released
  // everything.
  EXPECT_TRUE(child_could_lock(dir.file("new.sqd"), F_WRLCK));
}

}  // namespace
}  // namespace zavik::testing
