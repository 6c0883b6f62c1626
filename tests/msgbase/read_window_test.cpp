// The forward read window: every pattern of reads gives exactly the file's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/read_window.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace zavik::msgbase {
namespace {

TEST(ReadWindow, GivesTheFileBytesForEveryPatternOfReads) {
  testing::TempDir dir;
  std::string bytes(3 * ReadWindow::kCapacity + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + i / 7) & 0xFF);
  testing::write_file(dir.file("data"), bytes);
  platform::File file;
  ASSERT_TRUE(platform::File::open_read(dir.file("data"), &file).is_ok());

  const uint64_t window = ReadWindow::kCapacity;
  struct Read {
    uint64_t offset;
    size_t length;
  };
  const std::vector<Read> reads = {
      {0, 266},            {266, 3000},            {3266, 266},           // a forward walk
      {window - 100, 266},                                               // across the window's end
      {window + 500, 200}, {10, 20},                                     // backwards
      {2 * window + 7, 1000},                                            // a far jump
      {2 * window + 1007, window},                                       // larger than the window
      {bytes.size() - 100, 266},                                         // past the end of the file
      {bytes.size() + 10, 50},                                           // wholly past it
      {5, 0},
  };
  // Alone, and told where the file ends (it then never reads on to find the end).
  for (const bool told : {false, true}) {
  ReadWindow reader;
  if (told) reader.set_end(bytes.size());
  for (const Read& read : reads) {
    SCOPED_TRACE(::testing::Message() << "offset " << read.offset << " length " << read.length << (told ? " told" : ""));
    std::string out(read.length, '\x55');
    size_t got = 12345;
    ASSERT_TRUE(reader.read(file, read.offset, out.data(), read.length, &got));
    const size_t expected = read.offset >= bytes.size() ? 0 : std::min<size_t>(read.length, bytes.size() - read.offset);
    ASSERT_EQ(got, expected);
    EXPECT_EQ(out.substr(0, got), bytes.substr(std::min<size_t>(read.offset, bytes.size()), got));
  }
  }
}

}  // namespace
}  // namespace zavik::msgbase
