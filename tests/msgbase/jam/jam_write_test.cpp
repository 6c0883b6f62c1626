// Creating JAM bases through the library: the empty base, copies checked byte for byte
// by the independent checker, messages of any size through fixed buffers, incomplete
// messages and broken subfields taken back, settings, the refusal to replace a base
// that may hold messages, and the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "../area_copy.h"
#include "../lock_probe.h"
#include "msgbase/msgbase.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

// lstat does not follow a link, so a symbolic link comes out as "<not a file>" even when it points
// at a regular file. A missing file gets a marker as well, so comparing before and after also
// notices a file that appeared or vanished.
std::string snapshot(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "<none>";
  if (!S_ISREG(info.st_mode)) return "<not a file>";
  return read_file(path);
}

std::string encoded(const std::vector<JamSubfield>& subfields) {
  std::string bytes;
  for (const JamSubfield& subfield : subfields) bytes += jam_subfield_bytes(subfield);
  return bytes;
}

// A header as a JAM message hands it out, built from the fixture's fields.
MessageHeader header_of(const JamFixtureMessage& m) {
  MessageHeader header;
  const std::string fixed = jam_fixed_header(m, 0, 0, 0);
  std::copy(fixed.begin(), fixed.end(), header.jam_header.begin());
  header.has_jam_header = true;
  // A fixed value not computed from the recipient's name, so finding it again in the index shows
  // that it was carried over and not worked out anew.
  header.jam_recipient_crc = 0x12345678;
  return header;
}

class JamWrite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(library.library_open(LibrarySettings{}), 0); }

  AreaHandle create(const std::string& name = "new") { return library.area_open(dir.file(name), OPEN_CREATE, AREA_JAM); }
  AreaHandle open(const std::string& name) { return library.area_open(dir.file(name), OPEN_EXISTING, AREA_JAM); }

  // Gaps of both kinds, an old copy of a header, free text space, every subfield id,
  // bytes 0-255, a text of 1 MiB and subfields bigger than the control buffer.
  static JamFixtureBase varied() {
    // Numbers run from 41: 41 is the thread start, 42 a gap, 43 a reply, 44 a deleted header, 45
    // the big message and 46 the empty one. The copy test counts on this order, and the reply
    // links below name these numbers.
    JamFixtureBase base;
    base.base_number = 41;
    base.created = jam_seconds(2001, 9, 8, 7, 6, 5);
    base.mod_counter = 77;
    base.password_crc = 0xCAFEBABE;
    base.reserved = "reserved bytes kept";
    // Takes its message by value, so m can be changed and added again below. What is not reset is
    // carried along: the second use keeps the dates, appends 256 bytes to "Start\r" for a text of
    // 262, and has to clear first_reply.
    auto add = [&base](JamFixtureMessage m) { base.messages.push_back(std::move(m)); };
    JamFixtureMessage m;
    m.subfields = {{4, "2:5020/1 00000001"}, {2, "Alice"}, {3, "Bob"}, {6, "Thread start"}, {0, "2:5020/1"}};
    m.written = jam_seconds(2024, 1, 1, 0, 0, 0);
    m.processed = jam_seconds(2024, 1, 1, 0, 5, 0);
    m.first_reply = 43;
    m.text = "Start\r";
    add(m);
    JamFixtureMessage gap;
    gap.gap = true;
    add(gap);
    m.subfields = {{2, "Bob"}, {3, "Alice"}, {5, "2:5020/1 00000001"}, {7, "Ed 1"}, {8, "via"}, {9, "a"},
                   {10, "b"},  {11, "c"},    {12, "d"},                 {13, "e"},    {2000, "X: y"}, {2001, "1/2"},
                   {2002, "1/2"}, {2003, "IMM"}, {2004, "+0100"}};
    m.reply_to = 41;
    m.first_reply = 0;
    m.next_reply = 45;
    m.free_text_before = 100;
    m.old_copy = true;
    for (int c = 0; c < 256; ++c) m.text.push_back(char(c));
    add(m);
    JamFixtureMessage deleted = m;
    deleted.deleted = true;
    deleted.old_copy = false;
    add(deleted);
    JamFixtureMessage big;
    big.subfields = {{3, "Carol"}, {2001, std::string(70000, 'S')}, {2002, std::string(5000, 'P')}};
    big.text.assign(1 << 20, 'T');
    // 4099 is 3 more than a multiple of 256, so the marks set in the run of T are 0, 3, 6 and so
    // on. A block dropped, doubled or moved then shows, which a uniform text would hide.
    for (size_t i = 0; i < big.text.size(); i += 4099) big.text[i] = char(i & 0xFF);
    big.reply_to = 41;
    big.times_read = 9;
    add(big);
    JamFixtureMessage empty;
    empty.subfields.clear();
    // All ones in the CRC beside a real header offset is a message, not a gap; a reader that
    // looked at the CRC alone would lose it.
    empty.index_crc = 0xFFFFFFFF;
    add(empty);
    return base;
  }

  TempDir dir;
  Library library;
};

TEST_F(JamWrite, NewBaseIsTheEmptyBaseOfTheFormat) {
  AreaHandle area = create();
  ASSERT_TRUE(area) << library.library_error();
  EXPECT_EQ(area->high_message(), 0u);
  EXPECT_EQ(area->get_high_water(), 0u);
  // Accepted but not kept: the header checked below has no 5 in it, and no .jlr file appears.
  EXPECT_EQ(area->set_high_water(5), 0);
  EXPECT_FALSE(area->message_open(MSG_READ, 1));
  EXPECT_EQ(area->last_error(), ERR_BAD_ARGUMENT);
  ASSERT_EQ(area->area_close(), 0);
  const std::string jhr = read_file(dir.file("new.jhr"));
  ASSERT_EQ(jhr.size(), kJamBaseHeader);
  EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_NE(get32(jhr, 4), 0u);       // created now
  EXPECT_EQ(get32(jhr, 8), 0u);       // no change counted
  EXPECT_EQ(get32(jhr, 12), 0u);
  EXPECT_EQ(get32(jhr, 16), 0xFFFFFFFFu);  // no password
  EXPECT_EQ(get32(jhr, 20), 1u);
  EXPECT_EQ(jhr.substr(24), std::string(1000, '\0'));
  EXPECT_EQ(read_file(dir.file("new.jdt")), "");
  EXPECT_EQ(read_file(dir.file("new.jdx")), "");
  EXPECT_EQ(snapshot(dir.file("new.jlr")), "<none>");
}

// The packed copy of a base: numbers from 1, no gaps, no deleted headers, no free space;
// every header byte for byte but its number and text offset, subfields and texts
// unchanged, the index CRCs kept, the base header's settings carried over.
TEST_F(JamWrite, CopyIsByteForByteButNumbersAndTextOffsets) {
  const JamFixtureBase source_base = varied();
  write_jam(dir.file("old"), source_base);
  const JamReport source = check_jam(dir.file("old"));
  ASSERT_EQ(source.problems, std::vector<std::string>{});
  // Six records less the gap and the deleted header. The source is checked first, so that a
  // problem found later in the copy cannot stem from the fixture.
  ASSERT_EQ(source.messages.size(), 4u);

  AreaHandle from = open("old");
  ASSERT_TRUE(from) << library.library_error();
  AreaHandle to = create();
  ASSERT_TRUE(to);
  ASSERT_EQ(to->copy_base_settings(*from), 0);
  // Both sizes are far below the 1 MiB text and the 70000-byte subfield, so the big message passes
  // through in many pieces.
  const CopyResult copied = copy_area(*from, *to, 4096, 1000);
  ASSERT_EQ(copied.failure, "");
  EXPECT_EQ(copied.copied, (std::vector<uint32_t>{41, 43, 45, 46}));
  EXPECT_EQ(to->high_message(), 4u);
  ASSERT_EQ(to->area_close(), 0);

  const JamReport copy = check_jam(dir.file("new"));
  EXPECT_EQ(copy.problems, std::vector<std::string>{});
  EXPECT_EQ(copy.gaps, 0u);
  EXPECT_EQ(copy.deleted, 0u);
  EXPECT_EQ(copy.unused_header_bytes, 0u);
  EXPECT_EQ(copy.unused_text_bytes, 0u);
  EXPECT_EQ(get32(copy.header, 4), source_base.created);
  // The counter goes up by one for the whole copy, 77 to 78, not once for each message. The count
  // at 12 is the copy's own, and the base number at 20 becomes 1 rather than 41.
  EXPECT_EQ(get32(copy.header, 8), 78u);
  EXPECT_EQ(get32(copy.header, 12), 4u);
  EXPECT_EQ(get32(copy.header, 16), 0xCAFEBABEu);
  EXPECT_EQ(get32(copy.header, 20), 1u);
  EXPECT_EQ(copy.header.substr(24), source.header.substr(24));
  ASSERT_EQ(copy.messages.size(), source.messages.size());
  for (size_t i = 0; i < copy.messages.size(); ++i) {
    SCOPED_TRACE(i);
    const JamCheckedMessage& was = source.messages[i];
    const JamCheckedMessage& now = copy.messages[i];
    EXPECT_EQ(now.number, i + 1);
    std::string expected = was.fixed;
    put32(expected, 48, uint32_t(i + 1));
    // The text offset is taken from the copy itself, as it may rightly differ; that it is correct
    // rests on the text comparison below and on the checker's empty list of problems. The reply
    // links stay in this comparison: a copy keeps the source's numbers in them until
    // renumber_links is called.
    put32(expected, 60, get32(now.fixed, 60));
    EXPECT_EQ(now.fixed, expected);
    EXPECT_TRUE(now.subfields == was.subfields);
    EXPECT_TRUE(now.text == was.text);
    EXPECT_EQ(now.index_crc, was.index_crc);
  }
  // The copy reads back through the library as it was written.
  AreaHandle reread = open("new");
  ASSERT_TRUE(reread) << library.library_error();
  MessageHandle big = reread->message_open(MSG_READ, 3);
  ASSERT_TRUE(big);
  ReadMessage got;
  ASSERT_TRUE(read_whole(*big, &got, 262144, 65536));
  EXPECT_TRUE(got.text == source.messages[2].text);
  EXPECT_TRUE(got.control == source.messages[2].subfields);
}

TEST_F(JamWrite, MessageWriteInOnePieceAndTextInAppends) {
  JamFixtureMessage m;
  const std::string subfields = encoded(m.subfields);
  const MessageHeader header = header_of(m);
  AreaHandle area = create();
  {
    MessageHandle one = area->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->message_write(false, &header, "whole\r", 6, 6, uint32_t(subfields.size()), subfields.data()), 0);
    ASSERT_EQ(one->message_close(), 0);
  }
  {
    MessageHandle two = area->message_open(MSG_CREATE, 0);
    ASSERT_EQ(two->message_write(false, &header, "he", 2, 6, uint32_t(subfields.size()), subfields.data()), 0);
    // The first call announces 6 text bytes and brings 2; this one brings the other 4, with no
    // header and no control. The sum has to meet the announced 6, or the close fails.
    ASSERT_EQ(two->message_write(true, nullptr, "llo\r", 4, 0, 0, nullptr), 0);
    ASSERT_EQ(two->message_close(), 0);
  }
  ASSERT_EQ(area->area_close(), 0);
  const JamReport report = check_jam(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 2u);
  EXPECT_EQ(report.messages[0].text, "whole\r");
  EXPECT_EQ(report.messages[1].text, "hello\r");
  EXPECT_EQ(report.messages[1].subfields, subfields);
  EXPECT_EQ(report.messages[1].index_crc, 0x12345678u);
}

// A message that did not get all it announced, or whose subfields do not chain, is not
// kept: nothing of it stays in any file, and the next message takes its number.
TEST_F(JamWrite, IncompleteMessagesAndBrokenSubfieldsAreTakenBack) {
  JamFixtureMessage m;
  const std::string subfields = encoded(m.subfields);
  const MessageHeader header = header_of(m);
  const std::string big_text(300000, 'b');  // past the write buffer
  AreaHandle area = create();
  auto whole = [&](const std::string& text) {
    MessageHandle message = area->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->message_write(false, &header, text.data(), text.size(), text.size(),
                                     uint32_t(subfields.size()), subfields.data()),
              0);
    ASSERT_EQ(message->message_close(), 0);
  };
  whole("first\r");
  struct Case {
    const char* what;
    std::function<void(Message&)> write;
  };
  // Four bytes from a real subfield header and then a length of 255: 8 bytes in all, with no data
  // to follow.
  const std::string chain_too_long = jam_subfield_bytes({2, "x"}).substr(0, 4) + std::string("\xff\0\0\0", 4);
  const Case cases[] = {
      {"text cut short", [&](Message& n) {
         ASSERT_EQ(n.message_begin(header, uint32_t(subfields.size()), 1000), 0);
         ASSERT_EQ(n.message_append_control(subfields.data(), subfields.size()), 0);
         ASSERT_EQ(n.message_append_text("half", 4), 0);
       }},
      {"big text cut short", [&](Message& n) {
         // 300000 of 300001 bytes come. That is more than the write buffer holds, so text may
         // already have reached the file and has to be cut off again.
         ASSERT_EQ(n.message_begin(header, uint32_t(subfields.size()), big_text.size() + 1), 0);
         ASSERT_EQ(n.message_append_control(subfields.data(), subfields.size()), 0);
         ASSERT_EQ(n.message_append_text(big_text.data(), big_text.size()), 0);
       }},
      {"control cut short", [&](Message& n) {
         ASSERT_EQ(n.message_begin(header, uint32_t(subfields.size()), 4), 0);
         ASSERT_EQ(n.message_append_control(subfields.data(), 10), 0);
         // The control has to be complete before text is taken, so the failure comes at this call
         // and not just at the close.
         EXPECT_NE(n.message_append_text("text", 4), 0);
       }},
      {"a subfield longer than the control", [&](Message& n) {
         ASSERT_EQ(n.message_begin(header, uint32_t(chain_too_long.size()), 0), 0);
         EXPECT_NE(n.message_append_control(chain_too_long.data(), chain_too_long.size()), 0);
       }},
      {"a subfield header cut by the end", [&](Message& n) {
         // "abc" is 3 bytes where a subfield header needs 8. The announced length is met and the
         // append succeeds; it is the close that fails on the unfinished chain.
         const std::string cut = subfields + "abc";
         ASSERT_EQ(n.message_begin(header, uint32_t(cut.size()), 0), 0);
         ASSERT_EQ(n.message_append_control(cut.data(), cut.size()), 0);
       }},
      {"nothing written", [](Message&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageHandle cut = area->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(cut);
    c.write(*cut);
    EXPECT_NE(cut->message_close(), 0);
    // The number a failed message would have had is free again, so the cases start from the same
    // state, with "first" as the one message kept.
    EXPECT_EQ(area->high_message(), 1u);
  }
  {
    MessageHandle dropped = area->message_open(MSG_CREATE, 0);
    // A control length of 0 lets text come straight after the start. 4 of 50 bytes are given, and
    // the destructor has to take them back and leave the area free for the next message.
    ASSERT_EQ(dropped->message_begin(header, 0, 50), 0);
    ASSERT_EQ(dropped->message_append_text("half", 4), 0);
    // Destroyed without a close: it is finished, and fails, all the same.
  }
  whole("last\r");
  {
    MessageHandle open_at_close = area->message_open(MSG_CREATE, 0);
    ASSERT_EQ(open_at_close->message_begin(header, 0, 50), 0);
    // The area closes without error though a message is still open, and drops that message. The
    // handle outlives this close and must still answer, with a failure.
    ASSERT_EQ(area->area_close(), 0);
    EXPECT_NE(open_at_close->message_close(), 0);
  }
  const JamReport report = check_jam(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), 2u);
  EXPECT_EQ(report.messages[1].number, 2u);
  EXPECT_EQ(report.messages[1].text, "last\r");
  EXPECT_EQ(report.unused_header_bytes, 0u);
  EXPECT_EQ(report.unused_text_bytes, 0u);
}

// The survivors of a source, and where they went.
class SurvivorMap : public NumberMap {
 public:
  explicit SurvivorMap(const std::vector<uint32_t>& survivors) {
    // A survivor's new number is its place in the list plus one: in {1, 2, 5}, 5 becomes 3. The
    // list must be in the order the messages were copied, or links would name the wrong ones.
    for (size_t i = 0; i < survivors.size(); ++i) numbers_[survivors[i]] = uint32_t(i + 1);
  }
  uint32_t new_number(uint32_t old_number) const override {
    auto found = numbers_.find(old_number);
    // 0 stands for a dropped message and for one that never was, and it is also what a header
    // holds for no link. 0 is not among the survivors, so an empty link stays empty.
    return found == numbers_.end() ? 0 : found->second;
  }

 private:
  std::map<uint32_t, uint32_t> numbers_;
};

// Threads through a pack: reply-to names the parent under its new number; a first-reply
// or next-reply link that named a dropped reply follows the chain in the source to the
// next survivor, so that every surviving reply stays reachable from its parent.
TEST_F(JamWrite, ReplyLinksAreRenumberedAndChainsSkipDroppedReplies) {
  struct Links {
    uint32_t reply_to, first_reply, next_reply;
  };
  // Source numbers 1-13; 8 is a gap; 3, 4, 10 and 12 are dropped.
  const std::map<uint32_t, Links> source_links = {
      {1, {0, 2, 0}},   {2, {1, 5, 3}},  {3, {1, 0, 4}},   {4, {1, 0, 6}},  {5, {2, 0, 0}},
      {6, {1, 0, 0}},   {7, {99, 0, 8}}, {9, {0, 10, 0}},  {10, {9, 0, 10}}, {11, {0, 12, 0}},
      {12, {11, 0, 13}}, {13, {11, 0, 0}},
  };
  const std::vector<uint32_t> survivors = {1, 2, 5, 6, 7, 9, 11, 13};
  // Old 2 names 3 as its next reply, which leads to 4 and then to 6, the first survivor, now 4.
  // Old 11 names 12, which leads to 13, now 8. Old 9 names 10, whose next reply is itself, so
  // following it has to stop and give 0. Old 7 names 99, which does not exist, and the gap 8; both
  // become 0.
  const std::map<uint32_t, Links> expected = {
      {1, {0, 2, 0}}, {2, {1, 3, 4}}, {3, {2, 0, 0}}, {4, {1, 0, 0}},
      {5, {0, 0, 0}}, {6, {0, 0, 0}}, {7, {0, 8, 0}}, {8, {7, 0, 0}},
  };
  JamFixtureBase base;
  for (uint32_t number = 1; number <= 13; ++number) {
    JamFixtureMessage m;
    if (auto found = source_links.find(number); found != source_links.end()) {
      m.reply_to = found->second.reply_to;
      m.first_reply = found->second.first_reply;
      m.next_reply = found->second.next_reply;
      m.text = "message " + std::to_string(number) + "\r";
    } else {
      m.gap = true;
    }
    base.messages.push_back(m);
  }
  write_jam(dir.file("old"), base);
  AreaHandle from = open("old");
  ASSERT_TRUE(from) << library.library_error();
  AreaHandle to = create();
  for (uint32_t number : survivors) {
    MessageHandle source = from->message_open(MSG_READ, number);
    ASSERT_TRUE(source) << number;
    ReadMessage got;
    ASSERT_TRUE(read_whole(*source, &got));
    MessageHandle copy = to->message_open(MSG_CREATE, 0);
    ASSERT_EQ(copy->message_write(false, &got.header, got.text.data(), got.text.size(), got.text.size(),
                                  uint32_t(got.control.size()), got.control.data()),
              0);
    ASSERT_EQ(copy->message_close(), 0);
  }
  AreaHandle folder = library.area_open(dir.file("folder"), OPEN_CREATE, AREA_MSGDIR);
  ASSERT_TRUE(folder);
  // A folder is no JAM base to follow links in. The refusal must leave the links untouched: were
  // some already renumbered, the next call would take new numbers for old ones.
  EXPECT_NE(to->renumber_links(SurvivorMap(survivors), *folder), 0);
  // The map alone is not enough: the next-reply links of dropped messages are found in the source
  // and not in the copy. The call has to come before the close of the new base.
  ASSERT_EQ(to->renumber_links(SurvivorMap(survivors), *from), 0);
  ASSERT_EQ(to->area_close(), 0);

  const JamReport source = check_jam(dir.file("old"));
  const JamReport report = check_jam(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), survivors.size());
  for (const JamCheckedMessage& message : report.messages) {
    SCOPED_TRACE(message.number);
    const Links& want = expected.at(message.number);
    EXPECT_EQ(get32(message.fixed, 24), want.reply_to);
    EXPECT_EQ(get32(message.fixed, 28), want.first_reply);
    EXPECT_EQ(get32(message.fixed, 32), want.next_reply);
    // Nothing else of the header changed.
    std::string was = source.messages[size_t(survivors[message.number - 1] - 1 - (survivors[message.number - 1] > 8))].fixed;
    // The source list leaves out the gap at 8, so the index above drops by one more for numbers
    // past it: new message 6 was 9 and lies at 9 - 1 - 1 = 7. The fields let through are the three
    // links, the number at 48 and the text offset at 60.
    for (size_t field : {24, 28, 32, 48, 60}) put32(was, field, get32(message.fixed, field));
    EXPECT_EQ(message.fixed, was);
  }
}

// Headers over many megabytes, one of them larger than a megabyte on its own: every link
// of every header is renumbered, wherever it lies. Each message replies to the one before
// it and names the one after it as its next reply; every third is dropped.
TEST_F(JamWrite, ReplyLinksOfAManyMegabyteHeaderFile) {
  constexpr uint32_t kCount = 4000;
  JamFixtureBase base;
  std::vector<uint32_t> survivors;
  for (uint32_t number = 1; number <= kCount; ++number) {
    JamFixtureMessage m;
    // Message 2000 gets 1.5 MiB in one subfield. 2000 % 3 is 2, so it survives, and headers to
    // renumber lie on both sides of it.
    m.subfields.push_back({2000, std::string(number == 2000 ? 1536 * 1024 : 400, char('a' + number % 26))});
    m.reply_to = number - 1;
    m.next_reply = number < kCount ? number + 1 : 0;
    m.text = std::to_string(number);
    base.messages.push_back(m);
    if (number % 3 != 0) survivors.push_back(number);
  }
  write_jam(dir.file("old"), base);
  AreaHandle from = open("old");
  ASSERT_TRUE(from) << library.library_error();
  AreaHandle to = create();
  for (uint32_t number : survivors) {
    MessageHandle source = from->message_open(MSG_READ, number);
    ASSERT_TRUE(source) << number;
    ReadMessage got;
    ASSERT_TRUE(read_whole(*source, &got, 262144, 65536));
    MessageHandle copy = to->message_open(MSG_CREATE, 0);
    ASSERT_EQ(copy->message_begin(got.header, uint32_t(got.control.size()), got.text.size()), 0);
    ASSERT_EQ(copy->message_append_control(got.control.data(), got.control.size()), 0);
    ASSERT_EQ(copy->message_append_text(got.text.data(), got.text.size()), 0);
    ASSERT_EQ(copy->message_close(), 0);
  }
  const SurvivorMap map(survivors);
  ASSERT_EQ(to->renumber_links(map, *from), 0);
  ASSERT_EQ(to->area_close(), 0);

  const JamReport report = check_jam(dir.file("new"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), survivors.size());
  for (size_t i = 0; i < survivors.size(); ++i) {
    const uint32_t old_number = survivors[i];
    // Adds one more when the next number is a multiple of 3 and so dropped: from 2 it gives 4,
    // from 4 it gives 5. From 4000 it gives 4001, past the last message, and the link expected is
    // 0.
    const uint32_t next_survivor = old_number + 1 + ((old_number + 1) % 3 == 0);
    const std::string& fixed = report.messages[i].fixed;
    // A dropped parent is not replaced by its own parent: 4 replied to 3, so its link becomes 0.
    ASSERT_EQ(get32(fixed, 24), map.new_number(old_number - 1)) << old_number;
    ASSERT_EQ(get32(fixed, 32), next_survivor <= kCount ? map.new_number(next_survivor) : 0u) << old_number;
    ASSERT_EQ(report.messages[i].text, std::to_string(old_number));
  }
}

TEST_F(JamWrite, TakesOnlyMessagesWithAJamHeaderNotDeleted) {
  AreaHandle area = create();
  MessageHeader plain;  // as a Squish or folder message hands it out
  MessageHandle first = area->message_open(MSG_CREATE, 0);
  EXPECT_NE(first->message_begin(plain, 0, 0), 0);
  EXPECT_EQ(area->last_error(), ERR_BAD_ARGUMENT);
  first->message_close();
  JamFixtureMessage deleted;
  deleted.deleted = true;
  MessageHandle second = area->message_open(MSG_CREATE, 0);
  EXPECT_NE(second->message_begin(header_of(deleted), 0, 0), 0);
  second->message_close();
  EXPECT_EQ(area->high_message(), 0u);
  // Only one new message at a time, and none into an existing base.
  MessageHandle one = area->message_open(MSG_CREATE, 0);
  ASSERT_TRUE(one);
  EXPECT_FALSE(area->message_open(MSG_CREATE, 0));
  ASSERT_EQ(area->area_close(), 0);
  AreaHandle existing = open("new");
  ASSERT_TRUE(existing) << library.library_error();
  EXPECT_FALSE(existing->message_open(MSG_CREATE, 0));
  EXPECT_EQ(existing->last_error(), ERR_BAD_ARGUMENT);
}

TEST_F(JamWrite, ModificationCounterWrapsAndSettingsCopyOnlyFromJam) {
  JamFixtureBase base;
  base.mod_counter = 0xFFFFFFFF;
  write_jam(dir.file("old"), base);
  AreaHandle from = open("old");
  ASSERT_TRUE(from);
  AreaHandle to = create();
  ASSERT_EQ(to->copy_base_settings(*from), 0);
  EXPECT_NE(from->copy_base_settings(*to), 0);  // an existing base is not written
  ASSERT_EQ(to->area_close(), 0);
  // The copied counter goes up by one here too, and 0xFFFFFFFF + 1 wraps to 0 in 32 bits.
  EXPECT_EQ(get32(read_file(dir.file("new.jhr")), 8), 0u);

  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0777), 0);
  AreaHandle folder = library.area_open(dir.file("folder"), OPEN_EXISTING, AREA_MSGDIR);
  ASSERT_TRUE(folder);
  AreaHandle another = create("another");
  EXPECT_NE(another->copy_base_settings(*folder), 0);
  EXPECT_EQ(another->last_error(), ERR_BAD_ARGUMENT);
}

TEST_F(JamWrite, CreateRefusesWhateverMayHoldMessages) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  auto with_messages = []() {
    JamFixtureBase base;
    base.messages.resize(2);
    return base;
  };
  const Case cases[] = {
      {"a base with messages", [&](const std::string& p) { write_jam(p, with_messages()); }},
      {"a lone index that is not empty", [&](const std::string& p) { write_file(p + ".jdx", build_jam(with_messages()).jdx); }},
      {"an index of gaps only", [](const std::string& p) {
         JamFiles files = build_jam(JamFixtureBase{});
         // Eight bytes of all ones are one gap record. There is no message to read, but the index
         // is not empty, and that is enough to refuse.
         files.jdx = std::string(8, '\xff');
         write_jam_files(p, files);
       }},
      {"a base header counting active messages, its index lost", [&](const std::string& p) {
         // With no index, the count of 2 at offset 12 of the base header is what gives the
         // messages away. The uncounted base in the next test has 0 there and is replaced.
         JamFiles files = build_jam(with_messages());
         write_file(p + ".jhr", files.jhr);
         write_file(p + ".jdt", files.jdt);
       }},
      {"a header file that is no JAM header", [](const std::string& p) { write_file(p + ".jhr", std::string(1024, 'g')); }},
      {"a header file shorter than its header", [](const std::string& p) { write_file(p + ".jhr", "JAM"); }},
      {"a folder in the header file's place", [](const std::string& p) { ::mkdir((p + ".jhr").c_str(), 0755); }},
      {"a link in the text file's place", [](const std::string& p) {
         // The link's target is the text file of an empty base, so it is the link itself that has
         // to be refused, not anything it holds.
         write_jam(p + "-target", JamFixtureBase{});
         (void)::symlink((p + "-target.jdt").c_str(), (p + ".jdt").c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, since the files are named alike and a leftover would give the
    // next case another reason to be refused.
    TempDir place;
    const std::string path = place.file("tempbase");
    c.make(path);
    const std::string before[3] = {snapshot(path + ".jhr"), snapshot(path + ".jdt"), snapshot(path + ".jdx")};
    EXPECT_FALSE(library.area_open(path, OPEN_CREATE, AREA_JAM));
    EXPECT_EQ(library.library_error(), ERR_BASE_EXISTS);
    EXPECT_EQ(snapshot(path + ".jhr"), before[0]);
    EXPECT_EQ(snapshot(path + ".jdt"), before[1]);
    EXPECT_EQ(snapshot(path + ".jdx"), before[2]);
  }
}

// What a crash before the index was written leaves: headers and texts no index counts.
// It is started afresh as new files, so a hard link elsewhere keeps its bytes.
TEST_F(JamWrite, CreateStartsAnUncountedBaseAfresh) {
  for (bool with_index : {true, false}) {
    SCOPED_TRACE(with_index);
    TempDir place;
    const std::string path = place.file("tempbase");
    JamFiles files = build_jam(varied());
    files.jdx.clear();
    put32(files.jhr, 12, 0);  // the base header as it was before the close that counts them
    write_jam_files(path, files);
    if (!with_index) {
      ASSERT_EQ(::unlink((path + ".jdx").c_str()), 0);
    }
    // A hard link is a second name for the same file. Emptying the text file in place would empty
    // "elsewhere" too; putting a new file under the old name leaves the bytes with the other one.
    ASSERT_EQ(::link((path + ".jdt").c_str(), place.file("elsewhere").c_str()), 0);

    AreaHandle area = library.area_open(path, OPEN_CREATE, AREA_JAM);
    ASSERT_TRUE(area) << library.library_error();
    ASSERT_EQ(area->area_close(), 0);
    EXPECT_EQ(read_file(path + ".jhr").size(), kJamBaseHeader);
    EXPECT_EQ(read_file(path + ".jdt"), "");
    EXPECT_EQ(read_file(place.file("elsewhere")), files.jdt);
    EXPECT_EQ(check_jam(path).problems, std::vector<std::string>{});
  }
}

TEST_F(JamWrite, NewBaseTakesAWriteLockOnTheFirstByte) {
  AreaHandle area = create();
  ASSERT_EQ(area->area_lock(), 0);
  // Even a read lock is refused to the child, so this lock is exclusive, unlike the one on an
  // existing base, which can be shared for reading.
  EXPECT_FALSE(child_could_lock_range(dir.file("new.jhr"), F_RDLCK, 0, 1));
  EXPECT_TRUE(child_could_lock_range(dir.file("new.jhr"), F_WRLCK, 1, 0));
  ASSERT_EQ(area->area_unlock(), 0);
  EXPECT_TRUE(child_could_lock_range(dir.file("new.jhr"), F_WRLCK, 0, 1));
}

}  // namespace
}  // namespace zavik::testing
