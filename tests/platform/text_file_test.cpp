// Text-mode files: reading drops the CR of CR LF and a final Ctrl-Z; appending removes a
// final Ctrl-Z of the old file and stores each LF as CR LF.
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_helpers.h"
#include "platform/text_file.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace std::string_literals;

struct TextCase {
  std::string bytes;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << '"' << spelled_bytes(c.bytes) << "\" gives \"" << spelled_bytes(c.text) << '"';
}

class TextFromBytes : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFromBytes, GivesTheText) { EXPECT_EQ(platform::text_from_bytes(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFromBytes,
    ::testing::Values(TextCase{"", ""}, TextCase{"a\r\nb\r\n", "a\nb\n"},
                      TextCase{"a\nb", "a\nb"},                       // bare LF stays
                      TextCase{"a\rb\r", "a\rb\r"},                   // lone CR kept, also at the end
                      TextCase{"a\r\r\nb", "a\r\nb"},                 // only the CR right before LF goes
                      TextCase{"\r\n\r\n", "\n\n"},
                      TextCase{"a\r\n\x1a", "a\n"},                   // final Ctrl-Z dropped
                      TextCase{"\x1a", ""},
                      TextCase{"a\x1a\x1a", "a\x1a"},                 // only the last byte
                      TextCase{"a\x1a\r\nb", "a\x1a\nb"},             // Ctrl-Z in the middle kept
                      TextCase{"a\r\x1a", "a\r"},                     // CR before the Ctrl-Z is lone
                      TextCase{"x\0y\r\n"s, "x\0y\n"s},               // NUL is text
                      TextCase{"\xff\xfe\r\n", "\xff\xfe\n"}),
    [](const auto& info) { return case_name(spelled_bytes(info.param.bytes)); });

TEST(ReadTextFile, ReadsTheWholeFileAsText) {
  TempDir dir;
  std::string bytes;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {  // larger than one read chunk
    bytes += "Area" + std::to_string(i) + "\r\n";
    expected += "Area" + std::to_string(i) + "\n";
  }
  make_file(dir.file("zavik.ctl"), bytes + "\x1a", 0644);
  std::string text = "stale";
  ASSERT_TRUE(platform::read_text_file(dir.file("zavik.ctl"), &text));
  EXPECT_EQ(text, expected);
}

TEST(ReadTextFile, MissingFileFails) {
  TempDir dir;
  std::string text;
  platform::Status read = platform::read_text_file(dir.file("squish.cfg"), &text);
  EXPECT_FALSE(read);
  EXPECT_EQ(read.error_number(), ENOENT);
}

// The bytes on disk after appending `pieces` (one open, several writes) to a file that
// held `old` (or did not exist, for nullopt).
std::string append(const std::optional<std::string>& old, const std::vector<std::string>& pieces) {
  TempDir dir;
  const std::string path = dir.file("zavik.log");
  if (old) make_file(path, *old, 0644);
  platform::AppendTextFile file;
  platform::Status opened = file.open(path);
  if (!opened) return "open failed: " + opened.message();
  if (!file.is_open()) return "not open";
  for (const std::string& piece : pieces) file.write(piece);
  file.close();
  if (file.is_open()) return "still open";
  return read_file(path);
}

struct AppendCase {
  std::optional<std::string> old;
  std::vector<std::string> pieces;
  std::string on_disk;
};

// What is appended to what: "new file, append + 01 Jan LF", "old CR LF, append new LF".
std::string appending(const AppendCase& c) {
  std::string text = c.old ? (c.old->empty() ? "empty file" : spelled_bytes(*c.old)) : "new file";
  text += c.pieces.empty() ? ", append nothing" : ", append";
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    text += (i > 0 ? " then " : " ") + (c.pieces[i].empty() ? "nothing" : spelled_bytes(c.pieces[i]));
  }
  return text;
}

void PrintTo(const AppendCase& c, std::ostream* os) { *os << appending(c); }

class AppendText : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendText, LeavesExactlyTheseBytes) {
  EXPECT_EQ(append(GetParam().old, GetParam().pieces), GetParam().on_disk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendText,
    ::testing::Values(
        AppendCase{std::nullopt, {"+ 01 Jan 12:00:00 Begin\n"}, "+ 01 Jan 12:00:00 Begin\r\n"},
        AppendCase{std::nullopt, {}, ""},
        AppendCase{"old\r\n", {"new\n"}, "old\r\nnew\r\n"},
        AppendCase{"old\r\n\x1a", {"new\n"}, "old\r\nnew\r\n"},           // Ctrl-Z removed first
        AppendCase{"\x1a", {"new\n"}, "new\r\n"},
        AppendCase{"a\x1a" "b\r\n", {"c\n"}, "a\x1a" "b\r\nc\r\n"},     // a middle Ctrl-Z stays
        AppendCase{"a\x1a\x1a", {"b"}, "a\x1a" "b"},                    // only one Ctrl-Z goes
        AppendCase{"no newline", {"\n"}, "no newline\r\n"},
        AppendCase{"", {"a\n\nb", "c\n", "", "\n"}, "a\r\n\r\nbc\r\n\r\n"},
        AppendCase{std::nullopt, {"cr\r", "lf\n"}, "cr\rlf\r\n"}),
    [](const auto& info) { return case_name(appending(info.param)); });

TEST(AppendTextFile, LongTextIsWrittenWhole) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    text += "line " + std::to_string(i) + "\n";
    expected += "line " + std::to_string(i) + "\r\n";
  }
  EXPECT_TRUE(append("start\r\n", {text}) == "start\r\n" + expected);
}

TEST(AppendTextFile, SecondOpenAppendsAfterTheFirst) {
  TempDir dir;
  const std::string path = dir.file("log");
  {
    platform::AppendTextFile file;
    ASSERT_TRUE(file.open(path));
    file.write("one\n");
  }  // the destructor flushes and closes
  make_file(path, read_file(path) + "\x1a", 0644);  // another program ended it with Ctrl-Z
  {
    platform::AppendTextFile file;
    ASSERT_TRUE(file.open(path));
    file.write("two\n");
  }
  EXPECT_EQ(read_file(path), "one\r\ntwo\r\n");
}

TEST(AppendTextFile, WritesGoToTheEndAlsoAfterAnotherWriterAppended) {
  TempDir dir;
  const std::string path = dir.file("log");
  platform::AppendTextFile file;
  ASSERT_TRUE(file.open(path));
  make_file(path, "other\r\n", 0644);  // rewritten by someone else before our first write
  file.write("ours\n");
  file.close();
  EXPECT_EQ(read_file(path), "other\r\nours\r\n");
}

TEST(AppendTextFile, MovedFileKeepsWriting) {
  TempDir dir;
  const std::string path = dir.file("log");
  platform::AppendTextFile first;
  ASSERT_TRUE(first.open(path));
  platform::AppendTextFile second = std::move(first);
  EXPECT_FALSE(first.is_open());
  first.write("lost\n");  // a closed file takes no text
  second.write("kept\n");
  second.close();
  EXPECT_EQ(read_file(path), "kept\r\n");
}

TEST(AppendTextFile, OpenFailsInAMissingFolderOrOnAFolder) {
  TempDir dir;
  platform::AppendTextFile file;
  platform::Status opened = file.open(dir.file("no/log"));
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.error_number(), ENOENT);
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.open(dir.path()));
  EXPECT_FALSE(file.is_open());
}

}  // namespace
}  // namespace zavik::testing
