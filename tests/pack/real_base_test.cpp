// The packing pass over real bases on disk, built byte by byte by the test builders and
// opened through the message-base library: what the packed copy holds, and that the
// source is left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "real_base_rig.h"
#include "support/fixture_bytes.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"

namespace zavik::testing {
namespace {

using pack::PackOutcome;

// The rig's cutoff is 5.6.1994, so a message that arrived at kOld, a minute before that day
// begins, is dropped, and one that arrived at kNew is kept.
const DosStamp kOld{dos_date(1994, 6, 4), dos_time(23, 59, 0)};
const DosStamp kNew{dos_date(1994, 6, 6), dos_time(12, 30, 0)};

// The written date is 1.6.1994 for each message, before the cutoff, so a survivor shows that the
// arrival stamp decides. Each message replies to the id before it, whether or not that id exists;
// message 1 has no link.
FixtureMessage squish_message(uint32_t id, DosStamp arrived, std::string control, std::string text) {
  FixtureMessage m;
  m.id = id;
  m.from = "From " + std::to_string(id);
  m.to = id % 2 ? "Sysop" : "All";
  m.subject = "Subject " + std::to_string(id);
  m.written = {dos_date(1994, 6, 1), dos_time(10, 0, id * 2)};
  m.arrived = arrived;
  m.reply_to = id > 1 ? id - 1 : 0;
  m.control = std::move(control);
  m.text = std::move(text);
  return m;
}

TEST_F(RealBase, SquishBaseKeepsItsSurvivorsWholeAndItsSettings) {
  FixtureBase base;
  // Ids 3 and 6 are left out as gaps. Message 2 gives its control length as 26 because a plain
  // literal would end at the first NUL; the count takes in the written \0 and the literal's own
  // terminator. Messages 7 and 8 straddle the cutoff: 00:01:00 is kept, 00:00:58 is dropped.
  base.messages = {
      squish_message(1, kOld, "\x01MSGID: 2:100/1 1", "old\r"),
      squish_message(2, kNew, std::string("\x01MSGID: 2:100/1 2\x01PID: X\0", 26), "Kept.\rSecond line.\r"),
      squish_message(4, kNew, pattern_bytes(70000, 4), pattern_bytes(300000, 40)),  // larger than both buffers
      squish_message(5, kOld, "", "old too\r"),
      squish_message(7, {dos_date(1994, 6, 5), dos_time(0, 1, 0)}, "", "one minute past the cutoff\r"),
      squish_message(8, {dos_date(1994, 6, 5), dos_time(0, 0, 58)}, "", "within the cutoff's first minute\r"),
  };
  // These are positions in the vector, not ids: 3 is message 5, which is dropped, and 4 is message
  // 7, which is kept.
  base.messages[3].slack = 17;
  base.messages[4].free_before = 50;
  base.high_water = 7;
  base.base_name = "ECHO.AREA";
  base.skip_count = 2;
  base.count_limit = 100;
  base.age_limit = 30;
  write_squish(dir.file("echo"), base);
  const std::string sqd_before = read_file(dir.file("echo.sqd"));
  const std::string sqi_before = read_file(dir.file("echo.sqi"));

  const arealist::AreaEntry entry = entry_for("echo", msgbase::AREA_SQUISH);
  ASSERT_EQ(run(entry).kind, PackOutcome::packed) << console.text();

  // The 8 is the highest source number, not the six messages present. On a terminal the four
  // backspaces let it print over the progress count.
  EXPECT_EQ(console.text(), " < 5.6.1994  Packing: " + entry.full_path + "     0\b\b\b\b   8/3\n");
  EXPECT_EQ(log.text(), "[stamp]< 5.6.1994 " + entry.full_path + " 3 messages killed\n");
  // The kill list holds the gaps 3 and 6 as well as the dropped 1, 5 and 8. The log counts only
  // those three, and the gaps are counted apart.
  EXPECT_EQ(kills.numbers(), (std::vector<uint32_t>{1, 3, 5, 6, 8}));
  EXPECT_EQ(counts.gaps, 2u);

  const SquishReport packed = check_squish(dir.file("tempbase"));
  EXPECT_EQ(packed.problems, std::vector<std::string>{});
  ASSERT_EQ(packed.messages.size(), 3u);
  // Messages 2, 4 and 7, in source order, become 1, 2 and 3.
  const FixtureMessage* originals[] = {&base.messages[1], &base.messages[2], &base.messages[4]};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("packed message " + std::to_string(i + 1));
    const CheckedMessage& copy = packed.messages[i];
    const std::string header = squish_header_bytes(*originals[i]);
    EXPECT_EQ(copy.id, i + 1);
    // The header is compared in parts: bytes 0 to 173 and from 218 on must match the source, while
    // the ten 4-byte links at 174 and the id at 214 are the pass's to rewrite.
    EXPECT_EQ(copy.header.substr(0, 174), header.substr(0, 174));
    EXPECT_EQ(copy.header.substr(174, 40), std::string(40, '\0'))
        << "each replied to the message before it, which was dropped or a gap";
    EXPECT_EQ(get32(copy.header, 214), i + 1) << "the new base's own id";
    EXPECT_EQ(copy.header.substr(218), header.substr(218));
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 300000 bytes.
    EXPECT_TRUE(copy.control == originals[i]->control) << "control differs";
    EXPECT_TRUE(copy.text == originals[i]->text) << "text differs";
  }
  EXPECT_EQ(get32(packed.header, 16), 2u) << "the high-water mark one below the highest, as in the source";
  // The name field is 80 bytes, so nine characters leave 71 zeros.
  EXPECT_EQ(packed.header.substr(24, 80), std::string("ECHO.AREA") + std::string(71, '\0'));
  EXPECT_EQ(get32(packed.header, 12), 2u);
  EXPECT_EQ(get32(packed.header, 124), 100u);
  EXPECT_EQ(get16(packed.header, 128), 30u);

  EXPECT_TRUE(read_file(dir.file("echo.sqd")) == sqd_before) << "the source .sqd changed";
  EXPECT_TRUE(read_file(dir.file("echo.sqi")) == sqi_before) << "the source .sqi changed";
}

// No reply link is set here, so renumbering has nothing to rewrite and whole files can be
// compared.
FixtureMsgFile msg_file(DosStamp arrived, std::string text) {
  FixtureMsgFile m;
  m.arrived = arrived;
  m.written = {dos_date(1994, 6, 1), dos_time(9, 8, 6)};
  m.text = std::move(text);
  return m;
}

TEST_F(RealBase, EchoFolderUnderUseHighWaterCopiesFilesByteForByte) {
  namespace fs = std::filesystem;
  const std::string folder = dir.file("echo");
  fs::create_directory(folder);
  FixtureMsgFile mark;
  mark.reply_to = 4;  // the high-water mark lives in 1.msg
  write_msg_file(folder + "/1.msg", mark);
  write_msg_file(folder + "/2.msg", msg_file(kOld, "old\r"));
  write_msg_file(folder + "/3.msg", msg_file(kNew, "\x01MSGID: 2:100/1 3\rKept.\r"));
  write_msg_file(folder + "/5.msg", msg_file(kNew, pattern_bytes(300000, 5)));

  settings.use_highwater_msg = true;
  // The base name ends in a slash, so full_path names the folder itself.
  const arealist::AreaEntry entry = entry_for("echo/", msgbase::AREA_MSGDIR | msgbase::AREA_ECHO);
  ASSERT_EQ(run(entry).kind, PackOutcome::packed) << console.text();

  EXPECT_EQ(console.text(), " < 5.6.1994  Packing: " + entry.full_path + "     0\b\b\b\b   5/2\n");
  EXPECT_EQ(log.text(), "[stamp]< 5.6.1994 " + entry.full_path + " 2 messages killed\n");
  // Number 2 is dropped and 4 is a gap. 1.msg is not listed, although it carries only the mark.
  EXPECT_EQ(kills.numbers(), (std::vector<uint32_t>{2, 4}));

  const std::string packed = dir.file("tempbase");
  // 1.msg keeps its number, so the survivors are numbered from 2: 3 becomes 2 and 5 becomes 3.
  EXPECT_TRUE(read_file(packed + "/2.msg") == read_file(folder + "/3.msg"));
  EXPECT_TRUE(read_file(packed + "/3.msg") == read_file(folder + "/5.msg"));
  EXPECT_FALSE(fs::exists(packed + "/4.msg"));
  const std::string new_mark = read_file(packed + "/1.msg");
  // The mark is read at offset 184, so a short or absent file must stop the test here.
  ASSERT_GE(new_mark.size(), 190u);
  // The source mark was 4 with 5 the highest; the copy's highest is 3, which gives 2.
  EXPECT_EQ(get16(new_mark, 184), 2u) << "the high-water mark one below the highest, as in the source";
  EXPECT_EQ(get16(read_file(folder + "/1.msg"), 184), 4u);
}

}  // namespace
}  // namespace zavik::testing
