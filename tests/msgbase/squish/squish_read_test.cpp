// Reading Squish bases built byte by byte by the fixture builder: fields, gaps, control
// and text at offsets, damaged bases and unreadable messages, missing bases, locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "../area_copy.h"
#include "msgbase/msgbase.h"
#include "../lock_probe.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

// Every test gets a directory and an opened library of its own. Members are destroyed in reverse
// order, so the library goes before the directory its files are in, and handles local to a test
// body go before both.
class SquishRead : public ::testing::Test {
 protected:
  void SetUp() override {
    LibrarySettings settings;
    settings.default_zone = 2;
    ASSERT_EQ(library.library_open(settings), 0);
  }

  // Gives an empty handle when the open fails; the reason is then in library.library_error(), as
  // there is no area to ask.
  AreaHandle open(const std::string& name = "area") { return library.area_open(dir.file(name), OPEN_EXISTING, AREA_SQUISH); }

  // Three messages with gaps between their ids; slack, a free frame and control.
  static FixtureBase sample() {
    FixtureBase base;
    FixtureMessage a;
    a.id = 2;
    a.from = "Alice";
    a.to = "Bob";
    a.subject = "First";
    a.attributes = 0x0104;
    a.written = {dos_date(1994, 1, 1), dos_time(12, 34, 56)};
    a.arrived = {dos_date(1994, 1, 2), dos_time(8, 0, 0)};
    a.reply_to = 1;
    a.replies = {5, 9};
    // The length is given because the control holds a NUL: 34 characters and one closing NUL make
    // 35. Built from the bare literal, the string would stop before the NUL.
    a.control = std::string("\1MSGID: 2:100/1 12345678\1PID: Test\0\0", 35);
    a.text = "Hello Bob\rSecond line\r";
    a.slack = 40;
    FixtureMessage b;
    b.id = 5;
    b.to = "Carol";
    b.text = "No control here\r";
    b.free_before = 64;
    b.arrived = {dos_date(2023, 12, 31), dos_time(23, 59, 58)};
    FixtureMessage c;
    c.id = 9;
    // All 12 bytes are control characters, so this control has no closing NUL, unlike that of
    // message 2; both forms must come back exactly as stored.
    c.control = std::string("\1TZUTC: 0100", 12);
    base.messages = {a, b, c};
    base.high_water = 5;
    base.base_name = "ECHO.AREA";
    return base;
  }

  TempDir dir;
  Library library;
};

TEST_F(SquishRead, ReadsEveryFieldControlAndTextOfEachMessage) {
  const FixtureBase base = sample();
  write_squish(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  EXPECT_EQ(area->high_message(), 9u);
  EXPECT_EQ(area->get_high_water(), 5u);

  for (const FixtureMessage& expected : base.messages) {
    SCOPED_TRACE(expected.id);
    MessageHandle message = area->message_open(MSG_READ, expected.id);
    ASSERT_TRUE(message) << area->last_error();
    ReadMessage got;
    ASSERT_TRUE(read_whole(*message, &got, 7, 5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.header.bytes.data()), 238), squish_header_bytes(expected));
    // A stored header is 238 bytes long, so these two bytes of the buffer come from no file and
    // must be zero.
    EXPECT_EQ(got.header.bytes[238], 0);
    EXPECT_EQ(got.header.bytes[239], 0);
    EXPECT_FALSE(got.header.has_folder_header);
    // Message 9 has no arrival stamp and no date written: its text date judges it.
    const DosStamp judged = expected.id == 9 ? DosStamp{dos_date(1994, 1, 1), dos_time(12, 34, 56)} : expected.arrived;
    // The outer parentheses are needed: without them the preprocessor would take the comma inside
    // the braces as one between macro arguments.
    EXPECT_EQ((DosStamp{got.header.arrival_date(), got.header.arrival_time()}), judged);
    EXPECT_EQ(got.control, expected.control);
    EXPECT_EQ(got.text, expected.text);
    EXPECT_EQ(message->message_close(), 0);
  }
}

// A message whose arrival stamp is no valid date is judged by its date written when that
// is valid, else by its text date when it parses, else by the zero stamp; the header
// bytes handed out stay exactly as stored, so that a copy keeps them.
TEST_F(SquishRead, MessageWithoutAValidArrivalStampIsJudgedByItsOtherDates) {
  const DosStamp arrived{dos_date(2002, 3, 4), dos_time(5, 6, 8)};
  const DosStamp written{dos_date(2001, 2, 3), dos_time(10, 20, 30)};
  const DosStamp text{dos_date(1994, 1, 1), dos_time(12, 34, 56)};
  // A DOS date has the day in its low five bits, the month in the next four (mask 0x1E0) and the
  // years since 1980 above. For 4 January 2002, clearing the month gives 0x2C04, and putting 13 <<
  // 5 = 0x1A0 there gives 0x2DA4. The year and day stay valid, so only the check of the month can
  // refuse these.
  const uint16_t month0 = uint16_t(dos_date(2002, 1, 4) & ~0x1E0);
  const uint16_t month13 = uint16_t((dos_date(2002, 1, 4) & ~0x1E0) | 13 << 5);
  const uint16_t day0 = uint16_t(dos_date(2002, 5, 1) & ~0x1F);
  struct Case {
    const char* name;
    DosStamp arrived;
    DosStamp written;
    const char* text;
    DosStamp expected;
  };
  // The cases go down the order of preference, with usable later dates present where they must
  // lose. Midnight of 1.1.1980 has the time word 0 but the date word 33 (month 1, day 1), so a
  // zero time alone does not make a stamp invalid. A text date without seconds counts as second 0.
  const Case cases[] = {
      {"valid arrival wins over the others", arrived, written, "01 Jan 94  12:34:56", arrived},
      {"valid arrival, nothing else", arrived, {}, "", arrived},
      {"valid arrival at midnight of 1.1.1980", {dos_date(1980, 1, 1), 0}, written, "", {dos_date(1980, 1, 1), 0}},
      {"zero arrival: date written", {}, written, "01 Jan 94  12:34:56", written},
      {"arrival month 0: date written", {month0, 7}, written, "", written},
      {"arrival month 13: date written", {month13, 7}, written, "", written},
      {"arrival day 0: date written", {day0, 7}, written, "", written},
      {"zero arrival, zero written: text date", {}, {}, "01 Jan 94  12:34:56", text},
      {"zero arrival, written month 13: text date", {}, {month13, 9}, "01 Jan 94  12:34:56", text},
      {"arrival and written invalid, text date only", {month0, 1}, {day0, 2}, "Sat 01 Jan 94 12:34",
       {text.date, dos_time(12, 34, 0)}},
      {"nothing usable: zero", {}, {}, "yesterday", {}},
      {"invalid arrival, nothing usable: zero", {month13, 5}, {}, "", {}},
  };
  FixtureBase base;
  // Ids follow the order of the table, so index i below means the same entry in cases and in
  // base.messages.
  uint32_t id = 1;
  for (const Case& c : cases) {
    FixtureMessage m;
    m.id = id++;
    m.arrived = c.arrived;
    m.written = c.written;
    m.date_text = c.text;
    m.text = "Text\r";
    base.messages.push_back(m);
  }
  write_squish(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  for (size_t i = 0; i < base.messages.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    MessageHandle message = area->message_open(MSG_READ, base.messages[i].id);
    ASSERT_TRUE(message);
    MessageHeader header;
    // Null buffers with capacity 0 ask for the header alone. The result is a count of text bytes,
    // so 0 is success here and only a negative value is a failure.
    ASSERT_GE(message->message_read(&header, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ((DosStamp{header.arrival_date(), header.arrival_time()}), cases[i].expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.data()), 238),
              squish_header_bytes(base.messages[i]));
  }
}

TEST_F(SquishRead, NumbersWithoutAnIndexRecordAreGaps) {
  write_squish(dir.file("area"), sample());
  AreaHandle area = open();
  ASSERT_TRUE(area);
  // The ids are 2, 5 and 9, so these are the numbers below the first, all those in both gaps, the
  // one after the last, and the largest 32-bit number.
  for (uint32_t gap : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 10u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(area->message_open(MSG_READ, gap)) << gap;
    EXPECT_EQ(area->last_error(), ERR_NO_MESSAGE) << gap;
  }
}

// 100000 messages, more index records than the read window holds, with gaps of every
// length between their ids; `ids` gets the ids.
FixtureBase many_messages(std::vector<uint32_t>* ids) {
  FixtureBase base;
  // Each id is one above the last, except after every 97th step, where step % 7 more numbers are
  // skipped; step has already been raised when that is taken. Step 0 skips 1 (3 is followed by 5),
  // step 97 skips 98 % 7 = 0, and step 194 skips 195 % 7 = 6 (198 is followed by 205). The
  // caller's vector must start empty, as its size ends the loop.
  for (uint32_t id = 3, step = 0; ids->size() < 100000; id += 1 + (step++ % 97 == 0 ? step % 7 : 0)) {
    ids->push_back(id);
    FixtureMessage m;
    m.id = id;
    m.to = "";
    m.from = "";
    m.subject = "";
    base.messages.push_back(m);
  }
  return base;
}

// A walk of every number, then lookups backwards and jumping, find each message and
// nothing else.
TEST_F(SquishRead, LookupsInAnyOrderFindExactlyTheIndexedMessages) {
  std::vector<uint32_t> ids;
  write_squish(dir.file("area"), many_messages(&ids));
  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  ASSERT_EQ(area->high_message(), ids.back());

  auto expect_lookup = [&](uint32_t number) {
    // The list of ids is the measure of what must be found; the binary search relies on it
    // ascending, which the way it is built guarantees. An ASSERT in this lambda ends only the
    // current lookup, not the whole test.
    const bool indexed = std::binary_search(ids.begin(), ids.end(), number);
    MessageHandle message = area->message_open(MSG_READ, number);
    ASSERT_EQ(bool(message), indexed) << number;
    if (!indexed) {
      ASSERT_EQ(area->last_error(), ERR_NO_MESSAGE) << number;
      return;
    }
    MessageHeader header;
    ASSERT_GE(message->message_read(&header, 0, 0, nullptr, 0, nullptr), 0) << number;
    // The header carries the message's own number at offset 214. Comparing it shows that the
    // lookup led to the right frame and not merely to a readable one.
    ASSERT_EQ(get32(std::string_view(reinterpret_cast<const char*>(header.bytes.data()), 238), 214), number);
  };
  // Starts below the first id, 3, and ends two past the last, so both edges of the index are
  // crossed as well.
  for (uint32_t number = 0; number <= ids.back() + 2; ++number) expect_lookup(number);
  // Walks that pass over messages: every third id, then strides past the short step.
  for (size_t i = 0; i < ids.size(); i += 3) expect_lookup(ids[i]);
  // The indexes are those after which a gap may come. An odd one asks for the number just after
  // the id: for i = 97 that is 102, which is the next id, while for i = 291 it falls into a gap of
  // five. An even one asks for the id itself.
  for (size_t i = 0; i < ids.size(); i += 97) expect_lookup(ids[i] + (i % 2));
  // The decrement comes after the comparison, so the body sees ids.back() first and ids.back() -
  // 300 last, 301 numbers in descending order.
  for (uint32_t number = ids.back() + 1; number-- > ids.back() - 300;) expect_lookup(number);
  for (uint32_t number : {ids[50000], ids[10], ids[99999], ids[60000] + 1, ids[0], ids[1], ids[70000]}) {
    expect_lookup(number);
  }
  // The lookup before this was at ids[70000], so the walk of 405 numbers starts from a jump and
  // must go on correctly from there, over gaps too.
  for (uint32_t number = ids[88000] - 5; number < ids[88000] + 400; ++number) expect_lookup(number);
}

// The index is read as the walk goes: a change to it after the open, beyond what was read
// already, is a failure to read a message, never a gap that would let a pack drop it.
TEST_F(SquishRead, IndexChangedAfterTheOpenFailsTheLookup) {
  constexpr size_t kChanged = 95000;  // beyond the first window of the walk
  struct Case {
    const char* what;
    std::function<void(int fd)> change;
  };
  const Case cases[] = {
      {"cut short", [](int fd) { ASSERT_EQ(::ftruncate(fd, kChanged * 12), 0); }},
      {"ids no longer ascend", [](int fd) {
         // An index record has 12 bytes with its id 4 bytes in. Record 95000 starts at byte
         // 1140000, so this puts a little-endian 1 at 1140004, below every id before it. The size
         // of the file stays the same, so only the order of the ids gives the change away.
         const char id[4] = {1, 0, 0, 0};
         ASSERT_EQ(::pwrite(fd, id, 4, kChanged * 12 + 4), 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop because many_messages adds to the vector until it holds 100000 ids;
    // a vector kept from the first round would leave the second base empty.
    std::vector<uint32_t> ids;
    write_squish(dir.file("area"), many_messages(&ids));
    AreaHandle area = open();
    ASSERT_TRUE(area);
    // The change goes through a descriptor of its own while the area stays open, as another
    // program would make it.
    const int fd = ::open(dir.file("area.sqi").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    c.change(fd);
    ::close(fd);
    size_t failed_at = 0;
    // Stops at the first lookup that gives no message. Nothing else is called on the area after
    // it, so last_error() below still belongs to that lookup.
    for (; failed_at < ids.size() && area->message_open(MSG_READ, ids[failed_at]); ++failed_at) {
    }
    EXPECT_LT(failed_at, ids.size());
    // The failure may come one record ahead of the changed one, at index 94999, but no sooner. Had
    // the loop reached 100000, the change would have gone unnoticed.
    EXPECT_GE(failed_at, kChanged - 1);
    EXPECT_EQ(area->last_error(), ERR_IO);
  }
}

TEST_F(SquishRead, HeaderReadLeavesControlAndTextBuffersAlone) {
  write_squish(dir.file("area"), sample());
  AreaHandle area = open();
  MessageHandle message = area->message_open(MSG_READ, 2);
  ASSERT_TRUE(message);
  MessageHeader header;
  // Set beforehand so that the read has something to clear: a header used before for a folder
  // message must not keep claiming a folder header after a Squish read.
  header.has_folder_header = true;
  header.folder_header.fill(0x55);
  EXPECT_EQ(message->message_read(&header, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_FALSE(header.has_folder_header);
  EXPECT_EQ(header.arrival_date(), dos_date(1994, 1, 2));

  // With capacities 0 nothing lands in the buffers even when they are given.
  char text[8] = "xxxxxxx";
  char control[8] = "yyyyyyy";
  EXPECT_EQ(message->message_read(&header, 0, 0, text, 0, control), 0);
  // A single NUL written at the front would make this string empty, so the comparison catches a
  // stray terminator as well as stray text.
  EXPECT_EQ(std::string(text), "xxxxxxx");
  EXPECT_EQ(std::string(control), "yyyyyyy");
}

TEST_F(SquishRead, ReadsStopAtTheMessageLengthNotTheSlack) {
  FixtureBase base;
  FixtureMessage m;
  m.id = 1;
  // An octal escape ends at the first character that is no octal digit, so this is two bytes, 0x01
  // and 'A'.
  m.control = "\1A";
  m.text = "text";
  m.slack = 50;
  base.messages = {m};
  SquishFiles files = build_squish(base);
  // Fill the slack with bytes that would show if a read ran into it.
  for (size_t i = files.sqd.size() - 50; i < files.sqd.size(); ++i) files.sqd[i] = 'S';
  write_squish_files(dir.file("area"), files);

  AreaHandle area = open();
  MessageHandle message = area->message_open(MSG_READ, 1);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->get_text_length(), 4u);
  EXPECT_EQ(message->get_control_length(), 2u);
  std::string text(100, '\0');
  std::string control(100, '\0');
  // The result counts the text bytes alone: 4, although 2 bytes of control are read by the same
  // call. Both capacities are far above the lengths, so it is the message that limits the read and
  // not the buffer.
  EXPECT_EQ(message->message_read(nullptr, 0, text.size(), text.data(), control.size(), control.data()), 4);
  // The buffers were filled with zeros, so the byte after the text must still be 0; an 'S' there
  // would have come from the slack.
  EXPECT_EQ(text.substr(0, 5), std::string("text\0", 5));
  EXPECT_EQ(control.substr(0, 3), std::string("\1A\0", 3));
  // Offsets at and past the end give nothing.
  EXPECT_EQ(message->message_read(nullptr, 2, 100, text.data(), 0, nullptr), 2);
  EXPECT_EQ(text.substr(0, 2), "xt");
  // Offset 4 is exactly the text length and 1000 is far past it; both are a plain end of text with
  // result 0, not a failure. This lets a caller read in pieces until it gets 0.
  EXPECT_EQ(message->message_read(nullptr, 4, 100, text.data(), 0, nullptr), 0);
  EXPECT_EQ(message->message_read(nullptr, 1000, 100, text.data(), 0, nullptr), 0);
  EXPECT_EQ(message->read_control(1, 100, control.data()), 1);
  EXPECT_EQ(control[0], 'A');
  EXPECT_EQ(message->read_control(2, 100, control.data()), 0);
}

TEST_F(SquishRead, OnlyTheHeadersCountOfIndexRecordsCounts) {
  FixtureBase base = sample();
  base.extra_index_records = 3;  // id 0xFFFFFFFF beyond the count
  write_squish(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  // Taking the count from the size of the index would give six records instead of three, and
  // 0xFFFFFFFF as the highest number.
  EXPECT_EQ(area->high_message(), 9u);
  EXPECT_FALSE(area->message_open(MSG_READ, 0xFFFFFFFF));
}

TEST_F(SquishRead, EmptyBase) {
  write_squish(dir.file("area"), FixtureBase{});
  AreaHandle area = open();
  ASSERT_TRUE(area);
  // High message 0 stands for a base without messages; a lookup in it fails just as it does for a
  // gap.
  EXPECT_EQ(area->high_message(), 0u);
  EXPECT_FALSE(area->message_open(MSG_READ, 1));
  EXPECT_EQ(area->last_error(), ERR_NO_MESSAGE);
  EXPECT_EQ(area->area_close(), 0);
}

// The data file decides whether there is a base: without a regular .sqd file the answer is
// ERR_NOT_FOUND, whatever the index looks like. The opposite case, an .sqd without its .sqi, is
// ERR_DAMAGED.
TEST_F(SquishRead, MissingBaseIsNotFound) {
  EXPECT_FALSE(open("nothing"));
  EXPECT_EQ(library.library_error(), ERR_NOT_FOUND);
  // An index alone is no base either.
  write_file(dir.file("lone.sqi"), "");
  EXPECT_FALSE(open("lone"));
  EXPECT_EQ(library.library_error(), ERR_NOT_FOUND);
  // Nor is a folder named like the data file.
  ASSERT_EQ(::mkdir(dir.file("folder.sqd").c_str(), 0755), 0);
  write_file(dir.file("folder.sqi"), "");
  EXPECT_FALSE(open("folder"));
  EXPECT_EQ(library.library_error(), ERR_NOT_FOUND);
}

TEST_F(SquishRead, ReadOnlyFilesOpenAndRead) {
  write_squish(dir.file("area"), sample());
  ASSERT_EQ(::chmod(dir.file("area.sqd").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.file("area.sqi").c_str(), 0444), 0);
  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  // The area lock on a base opened for reading is a read lock, which needs no write access, so it
  // must work on files with mode 0444 too.
  EXPECT_EQ(area->area_lock(), 0);
  MessageHandle message = area->message_open(MSG_READ, 5);
  ASSERT_TRUE(message);
  ReadMessage got;
  ASSERT_TRUE(read_whole(*message, &got));
  EXPECT_EQ(got.text, "No control here\r");
  EXPECT_EQ(area->area_unlock(), 0);
}

// The damage signs of the format: each makes the open fail with ERR_DAMAGED.
TEST_F(SquishRead, DamagedBasesFailTheOpen) {
  struct Case {
    const char* name;
    std::function<void(SquishFiles&)> damage;
  };
  // The sample has three index records, 36 bytes. Cutting the index to 24 leaves two records for a
  // count of three, and one more byte gives 37, no whole number of records. Offset 4 + 12 is the
  // id of the second record, which follows id 2: 1 makes the ids descend and 2 repeats one.
  const Case cases[] = {
      {"header size not 256", [](SquishFiles& f) { put16(f.sqd, 0, 255); }},
      {"frame header size not 28", [](SquishFiles& f) { put16(f.sqd, 130, 32); }},
      {"empty .sqd", [](SquishFiles& f) { f.sqd.clear(); }},
      {".sqd shorter than its header", [](SquishFiles& f) { f.sqd.resize(255); }},
      {".sqi shorter than the count needs", [](SquishFiles& f) { f.sqi.resize(24); }},
      {".sqi not a multiple of 12", [](SquishFiles& f) { f.sqi += "x"; }},
      {"ids descend", [](SquishFiles& f) { put32(f.sqi, 4 + 12, 1); }},
      {"ids repeat", [](SquishFiles& f) { put32(f.sqi, 4 + 12, 2); }},
      {"count far beyond the index", [](SquishFiles& f) { put32(f.sqd, 4, 0xFFFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for every case, so that each base has one kind of damage only.
    SquishFiles files = build_squish(sample());
    c.damage(files);
    write_squish_files(dir.file("area"), files);
    EXPECT_FALSE(open());
    EXPECT_EQ(library.library_error(), ERR_DAMAGED);
  }
}

TEST_F(SquishRead, DataFileWithoutIndexIsDamaged) {
  SquishFiles files = build_squish(sample());
  write_file(dir.file("area.sqd"), files.sqd);
  EXPECT_FALSE(open());
  EXPECT_EQ(library.library_error(), ERR_DAMAGED);
}

// Signs of one unreadable message: that message fails with ERR_BAD_MESSAGE, the others
// of the base still read.
TEST_F(SquishRead, UnreadableFramesFailOnlyTheirMessage) {
  // Offset 12 in the index is where the second record keeps its frame offset. Within a frame
  // header, +0 is the frame id, +12 the frame length, +16 the message length, +20 the control
  // length and +24 the frame type. The message length includes the 238 bytes of header, so a
  // length of 254 leaves at most 16 for control, and length - 237 = 17 is one too many.
  struct Case {
    const char* name;
    std::function<void(SquishFiles&)> damage;
  };
  // Message 5 is the second record; its frame is files.frames[1].
  const Case cases[] = {
      {"offset not at a frame id", [](SquishFiles& f) { put32(f.sqi, 12, f.frames[1] + 4); }},
      {"offset into the base header", [](SquishFiles& f) { put32(f.sqi, 12, 0); }},
      {"negative offset", [](SquishFiles& f) { put32(f.sqi, 12, 0x80000010); }},
      {"offset past the end", [](SquishFiles& f) { put32(f.sqi, 12, uint32_t(f.sqd.size()) + 100); }},
      {"offset at the last bytes", [](SquishFiles& f) { put32(f.sqi, 12, uint32_t(f.sqd.size()) - 10); }},
      {"frame id wrong", [](SquishFiles& f) { put32(f.sqd, f.frames[1], 0x12345678); }},
      {"free frame", [](SquishFiles& f) { put16(f.sqd, f.frames[1] + 24, 1); }},
      {"compressed frame", [](SquishFiles& f) { put16(f.sqd, f.frames[1] + 24, 2); }},
      {"frame being rewritten", [](SquishFiles& f) { put16(f.sqd, f.frames[1] + 24, 3); }},
      {"message length under 238", [](SquishFiles& f) { put32(f.sqd, f.frames[1] + 16, 237); }},
      {"message longer than its frame", [](SquishFiles& f) { put32(f.sqd, f.frames[1] + 16, get32(f.sqd, f.frames[1] + 12) + 1); }},
      {"control longer than the message allows",
       [](SquishFiles& f) { put32(f.sqd, f.frames[1] + 20, get32(f.sqd, f.frames[1] + 16) - 237); }},
      {"control length near 2^32", [](SquishFiles& f) { put32(f.sqd, f.frames[1] + 20, 0xFFFFFFFF); }},
      {"lengths near 2^32",
       [](SquishFiles& f) {
         // Both lengths are raised together, so the message still fits its frame and only the end
         // of the file can show the damage. That comparison must not be done in 32 bits, where 28
         // + 0xFFFFFFFF wraps round to 27 and looks like a tiny frame.
         put32(f.sqd, f.frames[1] + 12, 0xFFFFFFFF);
         put32(f.sqd, f.frames[1] + 16, 0xFFFFFFFF);
       }},
      {"frame beyond the end of the file", [](SquishFiles& f) { put32(f.sqd, f.frames[1] + 12, 100000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquishFiles files = build_squish(sample());
    c.damage(files);
    write_squish_files(dir.file("area"), files);
    AreaHandle area = open();
    // The base header and the index ids are sound in all these cases, so the open must succeed;
    // the frame is judged only when its message is opened.
    ASSERT_TRUE(area) << library.library_error();
    EXPECT_FALSE(area->message_open(MSG_READ, 5));
    EXPECT_EQ(area->last_error(), ERR_BAD_MESSAGE);
    // One message before the damaged one and one after it, so that damage in the middle is shown
    // to spread neither way.
    for (uint32_t sound : {2u, 9u}) {
      MessageHandle message = area->message_open(MSG_READ, sound);
      ASSERT_TRUE(message) << sound;
      ReadMessage got;
      EXPECT_TRUE(read_whole(*message, &got));
    }
  }
}

TEST_F(SquishRead, TruncatedDataFileFailsTheMessagesItCuts) {
  SquishFiles files = build_squish(sample());
  // Of message 9 this leaves the 28 bytes of frame header and 72 of the 238 bytes of message
  // header. The index still lists it, which is why the result is ERR_BAD_MESSAGE and not
  // ERR_NO_MESSAGE.
  files.sqd.resize(files.frames[2] + 100);  // message 9's frame is cut
  write_squish_files(dir.file("area"), files);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  EXPECT_FALSE(area->message_open(MSG_READ, 9));
  EXPECT_EQ(area->last_error(), ERR_BAD_MESSAGE);
  EXPECT_TRUE(area->message_open(MSG_READ, 5));
}

// Messages are found through the index; frame links that loop or point anywhere do not
// matter to reading.
TEST_F(SquishRead, LoopingFrameLinksDoNotDisturbReading) {
  SquishFiles files = build_squish(sample());
  put32(files.sqd, files.frames[2] + 4, files.frames[0]);  // last -> first
  put32(files.sqd, files.frames[0] + 8, files.frames[2]);  // first <- last
  put32(files.sqd, files.frames[1] + 4, files.frames[1]);  // middle -> itself
  put32(files.sqd, 104, 0xFFFFFF00);                       // first frame: nowhere
  write_squish_files(dir.file("area"), files);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  // The loop binds to a data member of the temporary base, which keeps the whole temporary alive
  // until the loop ends; a function returning a reference into it would not.
  for (const FixtureMessage& expected : sample().messages) {
    MessageHandle message = area->message_open(MSG_READ, expected.id);
    ASSERT_TRUE(message) << expected.id;
    ReadMessage got;
    ASSERT_TRUE(read_whole(*message, &got));
    EXPECT_EQ(got.text, expected.text);
  }
  // Shows that the damage really landed: with a wrong offset above, the reads would succeed on a
  // sound base and prove nothing.
  EXPECT_FALSE(check_squish(dir.file("area")).problems.empty());  // the checker sees the loops
}

TEST_F(SquishRead, BaseOpenedForReadingRefusesWrites) {
  write_squish(dir.file("area"), sample());
  AreaHandle area = open();
  ASSERT_TRUE(area);
  EXPECT_FALSE(area->message_open(MSG_CREATE, 0));
  EXPECT_EQ(area->last_error(), ERR_BAD_ARGUMENT);
  // The refusal must also leave the value in memory alone, hence the second look at the high water
  // mark, still 5 as in the sample.
  EXPECT_NE(area->set_high_water(1), 0);
  EXPECT_EQ(area->get_high_water(), 5u);
  MessageHandle message = area->message_open(MSG_READ, 2);
  ASSERT_TRUE(message);
  EXPECT_NE(message->message_append_text("x", 1), 0);
  EXPECT_EQ(area->area_close(), 0);
  // The files are as they were.
  const SquishFiles files = build_squish(sample());
  // Compared only after the close, so that anything written while closing would show too.
  EXPECT_EQ(read_file(dir.file("area.sqd")), files.sqd);
  EXPECT_EQ(read_file(dir.file("area.sqi")), files.sqi);
}

TEST_F(SquishRead, MessageOutlivingItsAreaFailsCleanly) {
  write_squish(dir.file("area"), sample());
  AreaHandle area = open();
  MessageHandle message = area->message_open(MSG_READ, 2);
  ASSERT_TRUE(message);
  // Destroys the area while the message handle still exists. Reading must then report failure with
  // -1, while closing the message still succeeds.
  area.reset();
  char text[16];
  EXPECT_EQ(message->message_read(nullptr, 0, sizeof text, text, 0, nullptr), -1);
  EXPECT_EQ(message->message_close(), 0);
}

TEST_F(SquishRead, AreaLockIsAReadLockOnTheDataFile) {
  write_squish(dir.file("area"), sample());
  AreaHandle area = open();
  ASSERT_EQ(area->area_lock(), 0);
  // A read lock keeps writers out but admits other readers, so the two probes together tell it
  // from a write lock and from no lock. The probe opens the file in its child only; closing a
  // descriptor of the file in this process would drop the very lock under test.
  EXPECT_FALSE(child_could_lock(dir.file("area.sqd"), F_WRLCK));
  EXPECT_TRUE(child_could_lock(dir.file("area.sqd"), F_RDLCK));
  ASSERT_EQ(area->area_unlock(), 0);
  EXPECT_TRUE(child_could_lock(dir.file("area.sqd"), F_WRLCK));
}

TEST_F(SquishRead, AreaTypesAndAnUnopenedLibrary) {
  write_squish(dir.file("area"), sample());
  EXPECT_FALSE(library.area_open(dir.file("area"), OPEN_EXISTING, 3));
  EXPECT_EQ(library.library_error(), ERR_BAD_ARGUMENT);
  EXPECT_TRUE(library.area_open(dir.file("area"), OPEN_EXISTING, AREA_SQUISH));
  // The refused open above left ERR_BAD_ARGUMENT behind; a successful one must clear it.
  EXPECT_EQ(library.library_error(), ERR_NONE);
  // library_open is never called on this one, so even a sound base and a valid type are refused.
  Library closed;
  EXPECT_FALSE(closed.area_open(dir.file("area"), OPEN_EXISTING, AREA_SQUISH));
  EXPECT_EQ(closed.library_error(), ERR_BAD_ARGUMENT);
}

}  // namespace
}  // namespace zavik::testing
