// Reading JAM bases built byte by byte by the fixture builder: fields, subfields and
// texts, gaps of every kind, the arrival stamp, damaged bases and unreadable messages,
// missing files and the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "../area_copy.h"
#include "../lock_probe.h"
#include "msgbase/msgbase.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

// Every subfield id the format lists, out of order, a few of them twice.
std::vector<JamSubfield> every_subfield() {
  // Id 6 comes first and again last with another subject, so a reader that let the later one win
  // would fail the layout check for "Subject of it". The second 2000 has an explicit length of 10:
  // the six characters of "CHRS: ", the bytes 0, 1 and 255, and the literal's own closing zero,
  // which a C string would lose.
  return {{6, "Subject of it"},   {2, "Alice Sender"},     {3, "Bob Recipient"}, {0, "2:5020/17.3@fidonet"},
          {1, "1:234/56"},        {4, "2:5020/17 1a2b3c4d"}, {5, "1:234/56 0badf00d"}, {7, "Writer 1.0"},
          {8, "2:5020/17 @20240101.120000.UTC Tosser"}, {9, "FILE.ZIP"}, {10, "C:\\IN\\FILE.ZIP"},
          {11, "REQ.TXT"}, {12, "*.LST"}, {13, "WILD*.ZIP"}, {2000, "TZUTC: 0300"},
          {2001, "5020/17 18 234/56"}, {2002, "5020/17"}, {2003, "DIR IMM"}, {2004, "+0300"},
          {2000, std::string("CHRS: \0\1\xff", 10)}, {6, "second subject, not shown"}};
}

std::string all_bytes() {
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < 256; ++c) text.push_back(char(c));
  }
  return text;
}

class JamRead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(library.library_open(LibrarySettings{}), 0); }

  AreaHandle open(const std::string& name = "area") { return library.area_open(dir.file(name), OPEN_EXISTING, AREA_JAM); }

  // The written and the processed date lie a day apart, so that one taken for the other shows. The
  // processed time has even seconds and so survives a DOS stamp, which counts in steps of two.
  static JamFixtureMessage message(const std::string& to, const std::string& text) {
    JamFixtureMessage m;
    m.subfields = {{2, "Sender"}, {3, to}, {6, "About " + to}};
    m.written = jam_seconds(2024, 5, 1, 10, 0, 0);
    m.processed = jam_seconds(2024, 5, 2, 11, 30, 20);
    m.text = text;
    return m;
  }

  TempDir dir;
  Library library;
};

TEST(JamFixture, CrcGivesTheCheckValues) {
  // This is the CRC-32 without its final inversion: the usual check value for these nine digits,
  // 0xCBF43926, with its bits flipped is 0x340BC6D9. For the same reason the empty string gives
  // back the starting value.
  EXPECT_EQ(jam_crc("123456789"), 0x340BC6D9u);
  EXPECT_EQ(jam_crc(""), 0xFFFFFFFFu);
  EXPECT_EQ(jam_crc("SysOp"), jam_crc("sysop"));
  // The two bytes differ by 0x20, as 'A' (0x41) and 'a' (0x61) do, so a lowering that set this bit
  // in bytes past ASCII would make them equal.
  EXPECT_NE(jam_crc("\xC0"), jam_crc("\xE0"));  // lowered in A-Z only
}

TEST_F(JamRead, ReadsTheFixedHeaderSubfieldsAndTextOfEachMessage) {
  JamFixtureBase base;
  JamFixtureMessage a = message("Bob", "Hello Bob\rSecond line\r");
  a.subfields = every_subfield();
  a.times_read = 3;
  a.msgid_crc = 0x11223344;
  a.reply_crc = 0x55667788;
  a.reply_to = 7;
  a.first_reply = 2;
  a.next_reply = 9;
  a.received = jam_seconds(2024, 5, 3, 0, 0, 0);
  a.attributes = 0x01000021;
  a.attributes2 = 0xA5A5A5A5;
  a.password_crc = 0x01020304;
  a.cost = 42;
  JamFixtureMessage b = message("Carol", all_bytes());
  // Unclaimed bytes before this text: its place can then be learnt from the offset in its header,
  // but not by adding up the lengths of earlier texts.
  b.free_text_before = 13;
  JamFixtureMessage c = message("Dave", "");
  c.subfields.clear();
  base.messages = {a, b, c};
  const JamFiles files = build_jam(base);
  write_jam_files(dir.file("area"), files);

  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  EXPECT_EQ(area->high_message(), 3u);
  EXPECT_EQ(area->get_high_water(), 0u);
  for (uint32_t number = 1; number <= 3; ++number) {
    SCOPED_TRACE(number);
    const JamFixtureMessage& expected = base.messages[number - 1];
    MessageHandle handle = area->message_open(MSG_READ, number);
    ASSERT_TRUE(handle) << area->last_error();
    ReadMessage got;
    ASSERT_TRUE(read_whole(*handle, &got, 7, 5));
    std::string subfields;
    for (const JamSubfield& subfield : expected.subfields) subfields += jam_subfield_bytes(subfield);
    const uint32_t offset = files.header_offsets[number - 1];
    EXPECT_TRUE(got.header.has_jam_header);
    EXPECT_FALSE(got.header.has_folder_header);
    EXPECT_EQ(std::string(got.header.jam_header.begin(), got.header.jam_header.end()),
              files.jhr.substr(offset, kJamFixedHeader));
    // An index record is 8 bytes, the CRC in the first four and the header's offset in the last
    // four, so message 2 has its CRC at 8 and its offset at 12.
    EXPECT_EQ(got.header.jam_recipient_crc, get32(files.jdx, (number - 1) * 8));
    EXPECT_EQ(got.control, subfields);
    EXPECT_EQ(got.text, expected.text);
    EXPECT_EQ(handle->get_control_length(), subfields.size());
    EXPECT_EQ(handle->get_text_length(), expected.text.size());
  }

  // The Squish layout: the first subfield of each name, subject and address, and dates.
  MessageHandle first = area->message_open(MSG_READ, 1);
  ASSERT_TRUE(first);
  MessageHeader header;
  ASSERT_EQ(first->message_read(&header, 0, 0, nullptr, 0, nullptr), 0);
  const std::string layout(header.bytes.begin(), header.bytes.end());
  // The name fields are compared over their full width, so the zero fill counts too: 12 characters
  // and 24 zeros make 36. The fields adjoin: 4 + 36 = 40, 40 + 36 = 76, and 76 + 72 = 148, where
  // the addresses begin.
  EXPECT_EQ(layout.substr(4, 36), std::string("Alice Sender") + std::string(24, '\0'));
  EXPECT_EQ(layout.substr(40, 36), std::string("Bob Recipient") + std::string(23, '\0'));
  EXPECT_EQ(layout.substr(76, 72), std::string("Subject of it") + std::string(59, '\0'));
  const uint16_t origin[4] = {get16(layout, 148), get16(layout, 150), get16(layout, 152), get16(layout, 154)};
  const uint16_t destination[4] = {get16(layout, 156), get16(layout, 158), get16(layout, 160), get16(layout, 162)};
  EXPECT_EQ(std::vector<uint16_t>(origin, origin + 4), (std::vector<uint16_t>{2, 5020, 17, 3}));
  EXPECT_EQ(std::vector<uint16_t>(destination, destination + 4), (std::vector<uint16_t>{1, 234, 56, 0}));
  EXPECT_EQ(get16(layout, 164), dos_date(2024, 5, 1));
  EXPECT_EQ(get16(layout, 166), dos_time(10, 0, 0));
  EXPECT_EQ(header.arrival_date(), dos_date(2024, 5, 2));
  EXPECT_EQ(header.arrival_time(), dos_time(11, 30, 20));
  EXPECT_EQ(layout.substr(218, 20), std::string("01 May 24  10:00:00") + '\0');

  // Control and text at offsets, in one call with the header.
  char control[9];
  char text[4];
  // Offset 6 applies to the text alone: it skips "Hello " and leaves "Bob\r" for the 4 bytes,
  // while the control is read from its start. The result counts text bytes, not control bytes. The
  // 9 control bytes are an 8-byte subfield header and the first letter of the subject.
  EXPECT_EQ(first->message_read(nullptr, 6, sizeof text, text, sizeof control, control), 4);
  EXPECT_EQ(std::string(text, 4), "Bob\r");
  EXPECT_EQ(std::string(control, 9), jam_subfield_bytes(a.subfields[0]).substr(0, 9));
  EXPECT_EQ(first->read_control(8, 4, control), 4);
  EXPECT_EQ(std::string(control, 4), "Subj");
  EXPECT_EQ(first->message_read(nullptr, a.text.size(), sizeof text, text, 0, nullptr), 0);
  EXPECT_EQ(first->read_control(first->get_control_length(), sizeof control, control), 0);
}

TEST_F(JamRead, ArrivalStampComesFromTheDateProcessedOrTheDateWritten) {
  struct Case {
    const char* what;
    uint32_t written;
    uint32_t processed;
    DosStamp expected;
  };
  // DOS time counts in twos, so an odd second is rounded down: 59 gives 58, 9 gives 8 and 15 gives
  // 14. A stamp has no year before 1980, so the second before it gives 0 for both words, the same
  // as a message with no dates.
  const Case cases[] = {
      {"processed", jam_seconds(1999, 1, 1, 0, 0, 0), jam_seconds(2023, 12, 31, 23, 59, 59),
       {dos_date(2023, 12, 31), dos_time(23, 59, 58)}},
      {"written when processed is 0", jam_seconds(2020, 2, 29, 6, 7, 9), 0,
       {dos_date(2020, 2, 29), dos_time(6, 7, 8)}},
      {"first second of 1980", 0, jam_seconds(1980, 1, 1, 0, 0, 0), {dos_date(1980, 1, 1), 0}},
      {"before 1980", 0, jam_seconds(1979, 12, 31, 23, 59, 59), {0, 0}},
      {"both 0", 0, 0, {0, 0}},
      {"the last second of 32 bits", 0, 0xFFFFFFFF, {dos_date(2106, 2, 7), dos_time(6, 28, 14)}},
  };
  JamFixtureBase base;
  for (const Case& c : cases) {
    JamFixtureMessage m = message("Bob", "x");
    m.written = c.written;
    m.processed = c.processed;
    base.messages.push_back(m);
  }
  write_jam(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    MessageHandle handle = area->message_open(MSG_READ, uint32_t(i + 1));
    ASSERT_TRUE(handle);
    MessageHeader header;
    ASSERT_EQ(handle->message_read(&header, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ((DosStamp{header.arrival_date(), header.arrival_time()}), cases[i].expected);
    // The header read for a copy: the same stamps and JAM header, without the names.
    MessageHeader to_copy;
    // Filled with a value other than zero, so that the zero expected at byte 40, where the
    // recipient's name begins, has to be written by the call.
    to_copy.bytes.fill(0xEE);
    ASSERT_EQ(handle->read_header_to_copy(&to_copy), 0);
    EXPECT_EQ((DosStamp{to_copy.arrival_date(), to_copy.arrival_time()}), cases[i].expected);
    EXPECT_EQ(get16(std::string(to_copy.bytes.begin(), to_copy.bytes.end()), 164),
              get16(std::string(header.bytes.begin(), header.bytes.end()), 164));
    EXPECT_TRUE(to_copy.has_jam_header);
    EXPECT_EQ(to_copy.jam_header, header.jam_header);
    EXPECT_EQ(to_copy.jam_recipient_crc, header.jam_recipient_crc);
    EXPECT_EQ(to_copy.bytes[40], 0) << "no recipient name";
  }
}

TEST_F(JamRead, EmptyBasesHaveNoMessages) {
  for (bool with_text_file : {true, false}) {
    SCOPED_TRACE(with_text_file);
    // Written anew in each pass, so the second starts from a complete base before its text file is
    // removed. Without messages no header needs a text, and the missing file is no damage.
    write_jam(dir.file("area"), JamFixtureBase{});
    if (!with_text_file) {
      ASSERT_EQ(::unlink(dir.file("area.jdt").c_str()), 0);
    }
    AreaHandle area = open();
    ASSERT_TRUE(area) << library.library_error();
    EXPECT_EQ(area->high_message(), 0u);
    EXPECT_FALSE(area->message_open(MSG_READ, 1));
    EXPECT_EQ(area->last_error(), ERR_NO_MESSAGE);
    EXPECT_EQ(area->area_close(), 0);
  }
}

TEST_F(JamRead, NumbersStartAtTheBaseMessageNumber) {
  JamFixtureBase base;
  base.base_number = 100;
  base.messages = {message("A", "one\r"), message("B", "two\r"), message("C", "three\r")};
  write_jam(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 102u);
  // 0, 1 and 99 lie below the first number, and 103 just past the last, 100 + 3 - 1 = 102.
  // Subtracting the base number from 0 in unsigned arithmetic gives 4294967196, so such numbers
  // have to end as missing messages and not as an index into the records.
  for (uint32_t number : {0u, 1u, 99u, 103u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(area->message_open(MSG_READ, number));
    EXPECT_EQ(area->last_error(), ERR_NO_MESSAGE);
  }
  const char* texts[] = {"one\r", "two\r", "three\r"};
  for (uint32_t number = 100; number <= 102; ++number) {
    MessageHandle handle = area->message_open(MSG_READ, number);
    ASSERT_TRUE(handle) << number;
    ReadMessage got;
    ASSERT_TRUE(read_whole(*handle, &got));
    EXPECT_EQ(got.text, texts[number - 100]);
  }
}

TEST_F(JamRead, EmptyRecordsAndDeletedHeadersAreGaps) {
  JamFixtureBase base;
  JamFixtureMessage gap;
  gap.gap = true;
  JamFixtureMessage deleted = message("Gone", "deleted text\r");
  deleted.deleted = true;
  // A deleted header's own subfields are never read.
  deleted.raw_subfields = std::string("\x02\0\0\0\xff\xff\xff\x00", 8);
  base.messages = {message("A", "first\r"), gap, deleted, message("D", "last\r"), gap};
  write_jam(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  EXPECT_EQ(area->high_message(), 5u);
  for (uint32_t number : {2u, 3u, 5u}) {
    EXPECT_FALSE(area->message_open(MSG_READ, number)) << number;
    EXPECT_EQ(area->last_error(), ERR_NO_MESSAGE) << number;
  }
  for (uint32_t number : {1u, 4u}) EXPECT_TRUE(area->message_open(MSG_READ, number)) << number;
}

TEST_F(JamRead, HeaderAppendedAnewIsReadNotItsOldCopy) {
  JamFixtureBase base;
  JamFixtureMessage grown = message("Bob", "text\r");
  grown.subfields.push_back({2000, "ADDED: after the header grew"});
  // The index points at the newer copy, so a reader that walked the file from the end of the base
  // header would pick up the one no longer in use.
  grown.old_copy = true;
  base.messages = {grown};
  const JamFiles files = build_jam(base);
  ASSERT_GT(files.header_offsets[0], kJamBaseHeader);  // the old copy stands first
  write_jam_files(dir.file("area"), files);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  MessageHandle handle = area->message_open(MSG_READ, 1);
  ASSERT_TRUE(handle);
  ReadMessage got;
  ASSERT_TRUE(read_whole(*handle, &got));
  std::string subfields;
  for (const JamSubfield& subfield : grown.subfields) subfields += jam_subfield_bytes(subfield);
  EXPECT_EQ(got.control, subfields);
  EXPECT_EQ(got.text, "text\r");
}

TEST_F(JamRead, OneMebibyteTextReadsInPieces) {
  std::string big(1 << 20, '\0');
  // The low byte steps by 131: 0, 131, then 262 & 0xFF = 6. By itself that repeats after 256
  // bytes, and two pieces of 64 KiB could change places unnoticed; i / 977 shifts the pattern on
  // the way, so a misplaced piece shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131 + i / 977) & 0xFF);
  JamFixtureBase base;
  base.messages = {message("A", "small\r"), message("B", big), message("C", "after\r")};
  write_jam(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  MessageHandle handle = area->message_open(MSG_READ, 2);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->get_text_length(), big.size());
  ReadMessage got;
  ASSERT_TRUE(read_whole(*handle, &got, 262144, 65536));
  EXPECT_TRUE(got.text == big);
  std::string whole(big.size() + 10, '\0');
  EXPECT_EQ(handle->message_read(nullptr, 0, whole.size(), whole.data(), 0, nullptr), int64_t(big.size()));
  EXPECT_TRUE(whole.substr(0, big.size()) == big);
}

TEST_F(JamRead, EveryDamageSignRefusesTheBase) {
  JamFixtureBase sound;
  // The creation time lies at offset 4, where a message header has its revision. With 1 there, a
  // record pointing at offset 0 passes for a header by its looks and has to be refused for where
  // it points.
  sound.created = 1;  // the base header then looks like a header of revision 1 at offset 0
  sound.messages = {message("A", "first\r"), message("B", "second\r")};
  const JamFiles good = build_jam(sound);
  const uint32_t second = good.header_offsets[1];
  struct Case {
    const char* what;
    std::function<void(JamFiles&)> change;
    bool remove_text = false;
    bool remove_index = false;
  };
  // Offset 12 in the index is the header offset of the second record. All ones there alone is
  // damage, since a gap has all ones in its CRC as well. An index of 16 + 3 bytes is no multiple
  // of 8. A base number of 0xFFFFFFFF would number the second message 2^32, one more than 32 bits
  // hold.
  const Case cases[] = {
      {"P.jhr shorter than its base header", [](JamFiles& f) { f.jhr.resize(1000); }},
      {"no base signature", [](JamFiles& f) { f.jhr[2] = 'X'; }},
      {"P.jdx not whole records", [](JamFiles& f) { f.jdx += "abc"; }},
      {"record beyond P.jhr", [](JamFiles& f) { put32(f.jdx, 12, uint32_t(f.jhr.size())); }},
      {"record into the base header", [](JamFiles& f) { put32(f.jdx, 12, 0); }},
      {"record of a CRC and no offset", [](JamFiles& f) { put32(f.jdx, 12, 0xFFFFFFFF); }},
      {"header without signature", [second](JamFiles& f) { f.jhr[second + 1] = 'a'; }},
      {"header of another revision", [second](JamFiles& f) { put16(f.jhr, second + 4, 2); }},
      {"subfield past the stated length",
       [second](JamFiles& f) { put32(f.jhr, second + kJamFixedHeader + 4, 1000); }},
      {"subfield header cut short", [second](JamFiles& f) {
         // The stated subfield length and the file grow by the same 4 bytes, so nothing runs past
         // the file; what is left over is too short for another 8-byte subfield header. This
         // relies on the second header being the last in the file.
         put32(f.jhr, second + 8, get32(f.jhr, second + 8) + 4);
         f.jhr += "xxxx";
       }},
      {"subfields past the file", [second](JamFiles& f) { put32(f.jhr, second + 8, 100000); }},
      {"text past P.jdt", [second](JamFiles& f) { put32(f.jhr, second + 64, uint32_t(f.jdt.size())); }},
      {"text offset past P.jdt", [second](JamFiles& f) { put32(f.jhr, second + 60, 0xFFFFFFF0); }},
      {"numbers past 32 bits", [](JamFiles& f) { put32(f.jhr, 20, 0xFFFFFFFF); }},
      {"a message numbered 0", [](JamFiles& f) { put32(f.jhr, 20, 0); }},
      {"P.jdt missing, headers with text", [](JamFiles&) {}, true},
      {"P.jdx missing", [](JamFiles&) {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, and the writing below puts back what the case before removed, so
    // one damage cannot hide behind another. The removals have to come after the writing.
    JamFiles files = good;
    c.change(files);
    write_jam_files(dir.file("area"), files);
    if (c.remove_text) {
      ASSERT_EQ(::unlink(dir.file("area.jdt").c_str()), 0);
    }
    if (c.remove_index) {
      ASSERT_EQ(::unlink(dir.file("area.jdx").c_str()), 0);
    }
    EXPECT_FALSE(open());
    EXPECT_EQ(library.library_error(), ERR_DAMAGED);
  }
  write_jam_files(dir.file("area"), good);
  EXPECT_TRUE(open()) << "the sound base opens";
}

TEST_F(JamRead, MissingFilesThatAreNoDamage) {
  // No P.jhr: no base. No P.jdt when no header has text, no P.jlr: a base.
  EXPECT_FALSE(open());
  EXPECT_EQ(library.library_error(), ERR_NOT_FOUND);
  JamFixtureBase base;
  base.messages = {message("A", ""), message("B", "")};
  write_jam(dir.file("area"), base);
  // Both headers state a text length of 0, so nothing needs the text file. With a text in one of
  // them the same removal is damage.
  ASSERT_EQ(::unlink(dir.file("area.jdt").c_str()), 0);
  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  MessageHandle handle = area->message_open(MSG_READ, 2);
  ASSERT_TRUE(handle);
  ReadMessage got;
  ASSERT_TRUE(read_whole(*handle, &got));
  EXPECT_EQ(got.text, "");
  // Something that is no file under a name is no base either.
  ASSERT_EQ(::mkdir(dir.file("folder.jhr").c_str(), 0777), 0);
  EXPECT_FALSE(open("folder"));
  EXPECT_EQ(library.library_error(), ERR_NOT_FOUND);
}

TEST_F(JamRead, FilesNamedInUpperCaseAreFoundAndTwoOfOneKindAreDamage) {
  JamFixtureBase base;
  base.messages = {message("A", "first\r")};
  const JamFiles files = build_jam(base);
  write_file(dir.file("area.JHR"), files.jhr);
  write_file(dir.file("area.jdt"), files.jdt);
  write_file(dir.file("area.JDX"), files.jdx);
  AreaHandle area = open();
  ASSERT_TRUE(area) << library.library_error();
  MessageHandle handle = area->message_open(MSG_READ, 1);
  ASSERT_TRUE(handle);
  ReadMessage got;
  ASSERT_TRUE(read_whole(*handle, &got));
  EXPECT_EQ(got.text, "first\r");
  handle.reset();
  area.reset();
  // On a file system that tells case apart this stands beside area.JDX. The bytes are the same,
  // yet the base is refused, because nothing says which of the two is the index.
  write_file(dir.file("area.jdx"), files.jdx);
  EXPECT_FALSE(open());
  EXPECT_EQ(library.library_error(), ERR_DAMAGED);
}

TEST_F(JamRead, TextThatShrankAfterOpenIsAnUnreadableMessage) {
  JamFixtureBase base;
  base.messages = {message("A", "first\r"), message("B", "second\r")};
  write_jam(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  // Another program cut the texts short after the base was opened.
  ASSERT_EQ(::truncate(dir.file("area.jdt").c_str(), 8), 0);
  // The texts are 6 and 7 bytes long, so the cut to 8 leaves the second, which begins at 6, with 2
  // bytes. Opening the message still works; the shortage comes out when the text is read, as -1
  // and an error about the message, not the base.
  MessageHandle handle = area->message_open(MSG_READ, 2);
  ASSERT_TRUE(handle);
  char text[16];
  EXPECT_EQ(handle->message_read(nullptr, 0, sizeof text, text, 0, nullptr), -1);
  EXPECT_EQ(area->last_error(), ERR_BAD_MESSAGE);
}

TEST_F(JamRead, LocksTheFirstByteOfTheHeaderFile) {
  JamFixtureBase base;
  base.messages = {message("A", "first\r")};
  write_jam(dir.file("area"), base);
  AreaHandle area = open();
  ASSERT_TRUE(area);
  const std::string jhr = dir.file("area.jhr");
  ASSERT_EQ(area->area_lock(), 0);
  // Record locks belong to a process, so a child has to try them. It may share the byte for
  // reading but not write-lock it, which makes this a read lock. A length of 0 means up to the end
  // of the file, so the third check covers what follows the first byte.
  EXPECT_FALSE(child_could_lock_range(jhr, F_WRLCK, 0, 1));
  EXPECT_TRUE(child_could_lock_range(jhr, F_RDLCK, 0, 1));
  EXPECT_TRUE(child_could_lock_range(jhr, F_WRLCK, 1, 0));
  ASSERT_EQ(area->area_unlock(), 0);
  EXPECT_TRUE(child_could_lock_range(jhr, F_WRLCK, 0, 1));
}

}  // namespace
}  // namespace zavik::testing
