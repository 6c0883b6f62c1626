// Renumbering the reply links of a new area through the library: a Squish base larger
// than the write buffer and the read window, whose links are read back from its file,
// changes in its link fields alone; a folder area in its two link words alone; the call
// is refused where it cannot be served.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <vector>

#include "msgbase/msgbase.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

// A map given by a table; numbers it does not list give 0.
class TableMap final : public NumberMap {
 public:
  explicit TableMap(std::map<uint32_t, uint32_t> table) : table_(std::move(table)) {}
  uint32_t new_number(uint32_t old_number) const override {
    const auto found = table_.find(old_number);
    return found == table_.end() ? 0 : found->second;
  }

 private:
  std::map<uint32_t, uint32_t> table_;
};

class ReplyLinks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(library.library_open(LibrarySettings{}), 0); }

  // Writes one message into `area` whole; false on any failure.
  static bool write(Area& area, const MessageHeader& header, const std::string& control, const std::string& text) {
    MessageHandle message = area.message_open(MSG_CREATE, 0);
    return message &&
           message->message_write(false, &header, text.data(), text.size(), text.size(), uint32_t(control.size()),
                                  control.data()) == 0 &&
           message->message_close() == 0;
  }

  TempDir dir;
  Library library;
};

constexpr uint32_t kMessages = 40;  // most of about 70 KB: several windows and write buffers

// Message i: links to its neighbours, to itself, to a number no message has and to 7;
// the first and the last carry none.
FixtureMessage squish_linked(uint32_t i) {
  FixtureMessage m;
  m.id = i;
  m.from = "Writer " + std::to_string(i);
  m.control = "\x01MSGID: 2:5/6 " + std::to_string(i) + std::string(1, '\0');
  // The last few are small, so that they are still in the write buffer at the end.
  m.text.resize(i + 5 > kMessages ? 100 + i : 70000 + 13 * i);
  for (size_t k = 0; k < m.text.size(); ++k) m.text[k] = char('a' + (k * 7 + i) % 26);
  if (i > 1 && i < kMessages) {
    m.reply_to = i - 1;
    m.replies = {i + 1, 1000 + i, i, 0, 7, 0, 0, 0, i + 1};
  }
  return m;
}

// Every fifth number is dropped; the others move up by 500.
uint32_t mapped(uint32_t n) { return n >= 1 && n <= kMessages && n % 5 != 0 ? n + 500 : 0; }

TEST_F(ReplyLinks, SquishBaseChangesItsLinkFieldsAlone) {
  std::map<uint32_t, uint32_t> table;
  for (uint32_t n = 0; n <= 2 * kMessages; ++n) table[n] = mapped(n);
  const TableMap map(table);

  // The same messages into two bases, of which one renumbers its links.
  for (const char* name : {"plain", "linked"}) {
    AreaHandle area = library.area_open(dir.file(name), OPEN_CREATE, AREA_SQUISH);
    ASSERT_TRUE(area) << library.library_error();
    for (uint32_t i = 1; i <= kMessages; ++i) {
      const FixtureMessage m = squish_linked(i);
      MessageHeader header;
      const std::string bytes = squish_header_bytes(m);
      std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
      ASSERT_TRUE(write(*area, header, m.control, m.text)) << i;
    }
    if (std::string(name) == "linked") {
      ASSERT_EQ(area->renumber_links(map, *area), 0);
    }
    ASSERT_EQ(area->area_close(), 0);
  }

  const SquishReport report = check_squish(dir.file("linked"));
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  ASSERT_EQ(report.messages.size(), kMessages);
  for (uint32_t i = 1; i <= kMessages; ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    const std::string& header = report.messages[i - 1].header;
    std::vector<uint32_t> slots;
    for (size_t s = 0; s < 9; ++s) slots.push_back(get32(header, 178 + 4 * s));
    std::vector<uint32_t> expected;
    uint32_t reply_to = 0;
    if (i > 1 && i < kMessages) {
      reply_to = mapped(i - 1);
      for (uint32_t link : {i + 1, i, 7u, i + 1}) {
        if (mapped(link) != 0) expected.push_back(mapped(link));
      }
    }
    expected.resize(9, 0);
    EXPECT_EQ(get32(header, 174), reply_to);
    EXPECT_EQ(slots, expected);
  }

  // Outside the link fields the two bases hold the same bytes.
  const std::string plain = read_file(dir.file("plain.sqd"));
  std::string linked = read_file(dir.file("linked.sqd"));
  ASSERT_EQ(linked.size(), plain.size());
  for (const CheckedMessage& message : report.messages) {
    const size_t links = message.frame + 28 + 174;
    linked.replace(links, 40, plain, links, 40);
  }
  EXPECT_TRUE(linked == plain) << "bytes outside the link fields changed";
  EXPECT_TRUE(read_file(dir.file("linked.sqi")) == read_file(dir.file("plain.sqi")));
}

TEST_F(ReplyLinks, FolderAreaChangesItsLinkWordsAlone) {
  struct Case {
    uint16_t reply_to, next_reply;        // as written
    uint16_t new_reply_to, new_next_reply;  // after the renumbering
  };
  // 3 -> 2, 5 -> 4, 6 -> 70000 (no 16-bit word holds it), anything else -> 0.
  const TableMap map(std::map<uint32_t, uint32_t>{{3, 2}, {5, 4}, {6, 70000}});
  const Case cases[] = {{0, 3, 0, 2}, {3, 5, 2, 4}, {9, 6, 0, 0}, {0, 0, 0, 0}, {5, 0, 4, 0}};

  AreaHandle area = library.area_open(dir.file("new"), OPEN_CREATE, AREA_MSGDIR);
  ASSERT_TRUE(area) << library.library_error();
  std::vector<std::string> written;
  for (size_t i = 0; i < std::size(cases); ++i) {
    FixtureMsgFile m;
    m.from = "From " + std::to_string(i);
    m.times_read = uint16_t(i);
    m.attributes = uint16_t(0xFF00 | i);
    m.reply_to = cases[i].reply_to;
    m.next_reply = cases[i].next_reply;
    m.text = "\x01MSGID: 2:5/6 " + std::to_string(i) + "\rText.\r";
    const std::string bytes = msg_file_bytes(m);
    MessageHeader header;
    header.has_folder_header = true;
    std::copy(bytes.begin(), bytes.begin() + 190, header.folder_header.begin());
    ASSERT_TRUE(write(*area, header, "", bytes.substr(190))) << i;
    written.push_back(bytes);
  }
  ASSERT_EQ(area->renumber_links(map, *area), 0);
  ASSERT_EQ(area->area_close(), 0);

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    std::string expected = written[i];
    put16(expected, 184, cases[i].new_reply_to);
    put16(expected, 188, cases[i].new_next_reply);
    EXPECT_TRUE(read_file(dir.file("new/" + std::to_string(i + 1) + ".msg")) == expected);
  }
}

TEST_F(ReplyLinks, RefusedOnAnExistingAreaAndWhileANewMessageIsOpen) {
  const TableMap map(std::map<uint32_t, uint32_t>{{1, 1}});
  FixtureBase base;
  base.messages.resize(1);
  base.messages[0].reply_to = 1;
  write_squish(dir.file("old"), base);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  write_msg_file(dir.file("folder/1.msg"), FixtureMsgFile{});

  struct Case {
    const char* path;
    uint16_t type;
  };
  for (const Case& c : {Case{"old", AREA_SQUISH}, Case{"folder", AREA_MSGDIR}}) {
    SCOPED_TRACE(c.path);
    AreaHandle existing = library.area_open(dir.file(c.path), OPEN_EXISTING, c.type);
    ASSERT_TRUE(existing);
    EXPECT_NE(existing->renumber_links(map, *existing), 0);

    AreaHandle fresh = library.area_open(dir.file(std::string("new_") + c.path), OPEN_CREATE, c.type);
    ASSERT_TRUE(fresh);
    MessageHandle open_message = fresh->message_open(MSG_CREATE, 0);
    ASSERT_TRUE(open_message);
    EXPECT_NE(fresh->renumber_links(map, *existing), 0);
  }
}

}  // namespace
}  // namespace zavik::testing
