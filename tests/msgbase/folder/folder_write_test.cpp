// Creating folder areas through the library: byte-identical copies, numbering, the
// refusal to create over message files, the echo folder's high-water store, headers
// built from the Squish layout, and cut messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../area_copy.h"
#include "msgbase/msgbase.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

// The names of the files in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator gives no promised order, so the lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Source files are written by the fixture and not by the library, so a fault shared by the
// library's reader and writer cannot hide. The target path is only named here: OPEN_CREATE makes
// the folder, and each test reads the finished files straight from the disk.
class FolderWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(library.library_open(LibrarySettings{}), 0);
    source = dir.file("area");
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    target = dir.file("tempbase");
  }

  // Messages 1, 3, 4 and 9: every header field set, text of every byte value.
  std::vector<FixtureMsgFile> fill_source() {
    std::vector<FixtureMsgFile> messages;
    // The gaps at 2 and 5 to 8 show whether a copy numbers its messages afresh.
    const uint32_t numbers[] = {1, 3, 4, 9};
    for (size_t i = 0; i < 4; ++i) {
      FixtureMsgFile m;
      m.from = "From " + std::to_string(i);
      m.to = "To " + std::to_string(i);
      m.times_read = uint16_t(i);
      m.cost = uint16_t(100 + i);
      // The first two words are no valid date, while the third is one. A copy must keep all four
      // as they are, not tidy them.
      m.raw_stamp_words = std::array<uint16_t, 4>{uint16_t(i), 2, dos_date(1999, 9, 9), uint16_t(i * 3)};
      m.reply_to = uint16_t(i * 2);
      m.attributes = uint16_t(0x0100 | i);
      m.next_reply = uint16_t(7 * i);
      // The texts are 256, 512, 768 and 1024 bytes long and hold NUL and CR among the rest, so
      // nothing may treat them as C strings or as lines.
      for (int b = 0; b < 256 * int(i + 1); ++b) m.text.push_back(char(b));
      write_msg_file(source + "/" + std::to_string(numbers[i]) + ".msg", m);
      messages.push_back(m);
    }
    return messages;
  }

  TempDir dir;
  Library library;
  std::string source;
  std::string target;
};

TEST_F(FolderWrite, CopiesAreByteIdenticalAndNumberedFromOne) {
  const std::vector<FixtureMsgFile> messages = fill_source();
  AreaHandle from = library.area_open(source, OPEN_EXISTING, AREA_MSGDIR);
  AreaHandle to = library.area_open(target + "/", OPEN_CREATE, AREA_MSGDIR);
  ASSERT_TRUE(from && to) << library.library_error();
  // With a text buffer of 100 even the shortest text of 256 bytes needs three pieces: 100, 100 and
  // 56.
  const CopyResult copy = copy_area(*from, *to, 100, 10);
  ASSERT_EQ(copy.failure, "");
  EXPECT_EQ(copy.copied, (std::vector<uint32_t>{1, 3, 4, 9}));
  EXPECT_EQ(to->high_message(), 4u);
  ASSERT_EQ(to->area_close(), 0);
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}));
  for (size_t i = 0; i < 4; ++i) {
    // The target number is the position in the copy, so source 9 becomes 4.msg. Comparing inside
    // EXPECT_TRUE keeps a failure from printing the binary contents.
    EXPECT_TRUE(read_file(target + "/" + std::to_string(i + 1) + ".msg") == msg_file_bytes(messages[i])) << i;
  }
}

TEST_F(FolderWrite, EchoFolderNumbersFromTwoAndStoresTheMark) {
  fill_source();
  AreaHandle from = library.area_open(source, OPEN_EXISTING, AREA_MSGDIR | AREA_ECHO);
  AreaHandle to = library.area_open(target, OPEN_CREATE, AREA_MSGDIR | AREA_ECHO);
  ASSERT_TRUE(from && to) << library.library_error();
  const CopyResult copy = copy_area(*from, *to);
  ASSERT_EQ(copy.failure, "");
  // Numbering starts at 2 because 1.msg is reserved for the mark: 3, 4 and 9 become 2, 3 and 4.
  EXPECT_EQ(copy.copied, (std::vector<uint32_t>{3, 4, 9}));  // 1.msg is the store
  // Copying messages does not carry the mark over; it has to be set separately.
  EXPECT_EQ(to->get_high_water(), 0u);
  ASSERT_EQ(to->set_high_water(0), 0);  // a mark of 0 needs no store
  EXPECT_FALSE(std::filesystem::exists(target + "/1.msg"));
  ASSERT_EQ(to->set_high_water(3), 0);
  EXPECT_EQ(to->get_high_water(), 3u);
  ASSERT_EQ(to->set_high_water(4), 0);  // a second time rewrites the word
  EXPECT_EQ(to->get_high_water(), 4u);
  // Cut to 16 bits, 70000 would become 4464. The call must fail instead and leave the stored 4 as
  // it was.
  EXPECT_NE(to->set_high_water(70000), 0);  // more than the 16-bit store holds
  EXPECT_EQ(to->high_message(), 4u);
  ASSERT_EQ(to->area_close(), 0);
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}));
  std::string store(190, '\0');
  // The store is a bare header of 190 bytes, all zero but for the mark in the reply-to word at
  // 184.
  put16(store, 184, 4);
  EXPECT_EQ(read_file(target + "/1.msg"), store);

  // A new area has to read the mark from the disk, so this does not depend on a value remembered
  // by the one that wrote it.
  AreaHandle back = library.area_open(target, OPEN_EXISTING, AREA_MSGDIR | AREA_ECHO);
  EXPECT_EQ(back->get_high_water(), 4u);
}

TEST_F(FolderWrite, FolderWithoutEchoFlagKeepsNoMark) {
  AreaHandle to = library.area_open(target, OPEN_CREATE, AREA_MSGDIR);
  ASSERT_TRUE(to);
  // The call succeeds although nothing is kept, so a caller may set a mark without asking first
  // whether the area has one.
  EXPECT_EQ(to->set_high_water(9), 0);
  EXPECT_EQ(to->get_high_water(), 0u);
  ASSERT_EQ(to->area_close(), 0);
  EXPECT_TRUE(names_in(target).empty());
}

TEST_F(FolderWrite, CreateRefusesAFolderHoldingMessageFiles) {
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  write_file(target + "/lastread", "ab");
  write_file(target + "/notes.txt", "x");
  AreaHandle first = library.area_open(target, OPEN_CREATE, AREA_MSGDIR);
  ASSERT_TRUE(first) << "other files are no messages";
  // The handle is released here, which ends the use of this folder before the refusals are tried
  // elsewhere.
  first.reset();
  for (const char* name : {"1.msg", "7.MSG"}) {
    // Each name gets a folder of its own, so the refusal can only come from that one file. 7.MSG
    // shows that the extension counts in capitals too.
    TempDir place;
    const std::string folder = place.file("tempbase");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "/" + name, "leftover");
    // For the echo type 1.msg would be the store and not a message, yet creating is refused all
    // the same.
    for (uint16_t type : {AREA_MSGDIR, uint16_t(AREA_MSGDIR | AREA_ECHO)}) {
      EXPECT_FALSE(library.area_open(folder, OPEN_CREATE, type)) << name;
      EXPECT_EQ(library.library_error(), ERR_BASE_EXISTS);
    }
    EXPECT_EQ(read_file(folder + "/" + name), "leftover");
  }
  write_file(dir.file("file"), "x");
  // A plain file in the way counts as an existing base when creating, whereas opening an existing
  // area on one reports ERR_NOT_FOUND.
  EXPECT_FALSE(library.area_open(dir.file("file"), OPEN_CREATE, AREA_MSGDIR));
  EXPECT_EQ(library.library_error(), ERR_BASE_EXISTS);
}

TEST_F(FolderWrite, HeaderFromTheSquishLayoutAndControlAsKludgeLines) {
  FixtureMessage m;
  m.from = "Squish Writer";
  m.to = "Folder Reader";
  m.subject = "Converted";
  // The folder header has 16 bits for attributes, so the upper half is dropped and 0x0181 remains.
  m.attributes = 0x00020181;
  m.origin = {2, 280, 5, 0};
  m.destination = {2, 281, 6, 0};
  m.written = {dos_date(2004, 4, 4), dos_time(4, 4, 4)};
  m.arrived = {dos_date(2004, 4, 5), dos_time(5, 5, 6)};
  m.reply_to = 12;
  // The first reply becomes the next-reply word of the folder header.
  m.replies = {13};
  m.date_text = "04 Apr 04  04:04:04";
  MessageHeader header;
  const std::string bytes = squish_header_bytes(m);
  std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
  // The explicit length of 32 keeps the three NULs at the end. The first line has no CR, the
  // second has one, and the third ends in NULs.
  const std::string control("\1MSGID: 2:280/5 1\1PID: Z\r\1TID\0\0\0", 32);
  const std::string text = "Body\r";

  AreaHandle to = library.area_open(target, OPEN_CREATE, AREA_MSGDIR);
  MessageHandle message = to->message_open(MSG_CREATE, 0);
  ASSERT_TRUE(message);
  ASSERT_EQ(message->message_begin(header, uint32_t(control.size()), text.size()), 0);
  // The first ten bytes end within the MSGID line, after "2:". The writer must carry its state
  // over to the next piece and not end a line at the cut.
  ASSERT_EQ(message->message_append_control(control.data(), 10), 0);
  ASSERT_EQ(message->message_append_control(control.data() + 10, control.size() - 10), 0);
  ASSERT_EQ(message->message_append_text(text.data(), text.size()), 0);
  ASSERT_EQ(message->message_close(), 0);
  ASSERT_EQ(to->area_close(), 0);

  FixtureMsgFile expected;
  expected.from = m.from;
  expected.to = m.to;
  expected.subject = m.subject;
  expected.date_text = m.date_text;
  expected.orig_net = 280;
  expected.orig_node = 5;
  expected.dest_net = 281;
  expected.dest_node = 6;
  expected.written = m.written;
  expected.arrived = m.arrived;
  expected.reply_to = 12;
  expected.attributes = 0x0181;
  expected.next_reply = 13;
  // Each control line ends in exactly one CR: one is added after "5 1" and after TID, the one
  // after "PID: Z" is not doubled, and the NULs are gone. The body follows directly.
  expected.text = "\1MSGID: 2:280/5 1\r\1PID: Z\r\1TID\rBody\r";
  EXPECT_EQ(read_file(target + "/1.msg"), msg_file_bytes(expected));
}

TEST_F(FolderWrite, CutMessageLeavesNoFile) {
  AreaHandle to = library.area_open(target, OPEN_CREATE, AREA_MSGDIR);
  const MessageHeader header;
  {
    MessageHandle cut = to->message_open(MSG_CREATE, 0);
    // The announced length is binding: 5 bytes fit into 10, but 7 more would make 12 and are
    // refused.
    ASSERT_EQ(cut->message_begin(header, 0, 10), 0);
    ASSERT_EQ(cut->message_append_text("12345", 5), 0);
    EXPECT_NE(cut->message_append_text("1234567", 7), 0);  // beyond the announced length
    // Only 5 of the 10 announced bytes were written, so closing fails and must remove the partial
    // file.
    EXPECT_NE(cut->message_close(), 0);
  }
  EXPECT_TRUE(names_in(target).empty());
  {
    MessageHandle dropped = to->message_open(MSG_CREATE, 0);
    // No close is called here; the handle's destructor alone has to clean up.
    ASSERT_EQ(dropped->message_begin(header, 0, 10), 0);
  }  // destroyed unfinished
  EXPECT_TRUE(names_in(target).empty());
  MessageHandle whole = to->message_open(MSG_CREATE, 0);
  ASSERT_EQ(whole->message_write(false, &header, "0123456789", 10, 10, 0, nullptr), 0);
  ASSERT_EQ(whole->message_close(), 0);
  // The two abandoned messages used up no number, so this one is still 1.
  EXPECT_EQ(names_in(target), std::vector<std::string>{"1.msg"});
  // A default header becomes 190 zero bytes, with the text directly after them.
  EXPECT_EQ(read_file(target + "/1.msg"), std::string(190, '\0') + "0123456789");
}

TEST_F(FolderWrite, BigMessageCopiesWhole) {
  FixtureMsgFile m;
  m.text.resize(1 << 20);
  // The pattern repeats every 251 bytes, which does not divide the 262144-byte buffer. The four
  // pieces therefore start at different points of it, and a swapped or repeated piece would change
  // the result.
  for (size_t i = 0; i < m.text.size(); ++i) m.text[i] = char(i * 31 % 251);
  write_msg_file(source + "/2.msg", m);
  AreaHandle from = library.area_open(source, OPEN_EXISTING, AREA_MSGDIR);
  AreaHandle to = library.area_open(target, OPEN_CREATE, AREA_MSGDIR);
  const CopyResult copy = copy_area(*from, *to, 262144, 65536);
  ASSERT_EQ(copy.failure, "");
  ASSERT_EQ(to->area_close(), 0);
  EXPECT_TRUE(read_file(target + "/1.msg") == msg_file_bytes(m));
}

// A folder message copied into a Squish base and back keeps its 190-byte header: the
// Squish layout carries every field but times read and cost (0 here), so the round
// trip rebuilds the same bytes.
TEST_F(FolderWrite, FolderHeaderSurvivesASquishRoundTrip) {
  FixtureMsgFile m;
  // Both stamps use even seconds, which DOS times can hold exactly.
  m.written = {dos_date(1990, 5, 6), dos_time(7, 8, 10)};
  m.arrived = {dos_date(1990, 5, 7), dos_time(7, 8, 12)};
  m.reply_to = 2;
  m.attributes = 0x0004;
  m.next_reply = 3;
  m.text = "text\r";
  write_msg_file(source + "/1.msg", m);
  AreaHandle from = library.area_open(source, OPEN_EXISTING, AREA_MSGDIR);
  AreaHandle squish = library.area_open(dir.file("squish"), OPEN_CREATE, AREA_SQUISH);
  ASSERT_EQ(copy_area(*from, *squish).failure, "");
  // The base must be closed before its files are checked and before it is opened again for
  // reading.
  ASSERT_EQ(squish->area_close(), 0);
  // The Squish base is checked on its own first, so a fault in the first copy is not mistaken for
  // one in the way back.
  EXPECT_TRUE(check_squish(dir.file("squish")).problems.empty());
  AreaHandle back_from = library.area_open(dir.file("squish"), OPEN_EXISTING, AREA_SQUISH);
  AreaHandle to = library.area_open(target, OPEN_CREATE, AREA_MSGDIR);
  ASSERT_EQ(copy_area(*back_from, *to).failure, "");
  ASSERT_EQ(to->area_close(), 0);
  EXPECT_EQ(read_file(target + "/1.msg"), msg_file_bytes(m));
}

}  // namespace
}  // namespace zavik::testing
