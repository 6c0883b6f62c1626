// TextOut::print formats text of any length; FdOut writes all of it to its descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/text_out.h"

namespace zavik::testing {
namespace {

class PrintLength : public ::testing::TestWithParam<size_t> {};

TEST_P(PrintLength, IsNotCut) {
  const std::string body(GetParam(), 'x');
  platform::StringOut out;
  out.print("%s|%d|%s", body.c_str(), 42, "end");
  EXPECT_EQ(out.text(), body + "|42|end");
}

// Around the small on-stack buffer of 512 bytes, and far beyond it.
INSTANTIATE_TEST_SUITE_P(Lengths, PrintLength, ::testing::Values(0, 503, 504, 505, 511, 512, 4096, 300000),
                         [](const auto& info) { return std::to_string(info.param) + "_characters"; });

TEST(Print, FormatsLikePrintfAndAppends) {
  platform::StringOut out;
  out.print(" Area %-12s%5u msgs", "NETMAIL", 17u);
  out.print("%s", "\n");
  out.print("%c%%%03d", 'a', 7);
  EXPECT_EQ(out.text(), " Area NETMAIL        17 msgs\na%007");
  out.clear();
  EXPECT_EQ(out.text(), "");
}

// Reads the pipe to its end on another thread while `write` runs.
std::string through_pipe(void (*write)(int fd, const std::string& text), const std::string& text) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, size_t(got));
  });
  write(fds[1], text);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return received;
}

TEST(FdOut, WritesEverythingToAPipe) {
  std::string text;
  for (int i = 0; text.size() < 1024 * 1024; ++i) text += "message " + std::to_string(i) + "\n";
  const std::string received = through_pipe(
      [](int fd, const std::string& all) {
        platform::FdOut out(fd);
        out.write(all);  // far beyond what the pipe holds at once
      },
      text);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

TEST(FdOut, WritesEverythingToANonBlockingPipe) {
  // A console inherited in non-blocking mode: a full pipe must delay the text, not drop it.
  const std::string text = std::string(1024 * 1024, 'z') + "end";
  const std::string received = through_pipe(
      [](int fd, const std::string& all) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        platform::FdOut out(fd);
        out.write(all);
      },
      text);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

TEST(FdOut, PrintOfLongTextGoesOutWhole) {
  const std::string long_text(100000, 'y');
  const std::string received = through_pipe(
      [](int fd, const std::string& all) {
        platform::FdOut out(fd);
        out.print("%s", "begin ");
        out.print("%s!", all.c_str());
      },
      long_text);
  EXPECT_TRUE(received == "begin " + long_text + "!");
}

}  // namespace
}  // namespace zavik::testing
