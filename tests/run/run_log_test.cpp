// The log's bytes on disk and its stamp.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "run/run_log.h"
#include "support/temp_dir.h"

namespace zavik::run {
namespace {

using zavik::testing::read_file;
using zavik::testing::TempDir;
using zavik::testing::write_file;

// The casts narrow plain numbers to the widths of the record's fields.
platform::DateTime at(unsigned day, unsigned month, unsigned year, unsigned h, unsigned m, unsigned s) {
  platform::DateTime time;
  time.day = uint8_t(day);
  time.month = uint8_t(month);
  time.year = uint16_t(year);
  time.hours = uint8_t(h);
  time.minutes = uint8_t(m);
  time.seconds = uint8_t(s);
  return time;
}

// One starting state of the log file; old_bytes is used only when the file exists.
struct LogCase {
  const char* name;
  bool exists;
  std::string old_bytes;
  // What must be left of the old bytes: a final Ctrl-Z goes, one in the middle stays.
  std::string expected_prefix;
};

TEST(RunLog, AppendsStampedLinesWithCrLf) {
  const LogCase cases[] = {
      {"new file", false, "", ""},
      {"existing file", true, "old line\r\n", "old line\r\n"},
      {"existing file ending in Ctrl-Z", true, "old line\r\n\x1a", "old line\r\n"},
      {"Ctrl-Z inside is kept", true, "a\x1a" "b", "a\x1a" "b"},
      {"empty file", true, "", ""},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("zavik.log");
    if (c.exists) write_file(path, c.old_bytes);

    platform::FixedClock clock(at(5, 3, 1994, 7, 4, 9));
    platform::DateTime run_clock;
    RunLog log(clock, run_clock);
    ASSERT_TRUE(log.log_open(path).is_ok());
    log.log_stamp();
    log.write(" Zavik fired up.\n");
    // Moving to the next day shows that the second stamp reads the clock again instead of reusing
    // the first time.
    clock.set(at(6, 3, 1994, 0, 0, 1));
    log.log_stamp();
    log.write("Done!\n");
    log.log_close();

    // The day is padded with a blank to two places and the time with zeros. The first line has two
    // blanks after the name because the written text begins with one.
    EXPECT_EQ(read_file(path), c.expected_prefix +
                                   " 5.3.1994 07:04:09 Zavik  Zavik fired up.\r\n"
                                   " 6.3.1994 00:00:01 Zavik Done!\r\n");
    // The stamp refreshed the run's clock record.
    EXPECT_EQ(run_clock.day, 6);
    EXPECT_EQ(run_clock.seconds, 1);
  }
}

// A path that names a folder must give an error and leave the log closed.
TEST(RunLog, OpeningAFolderFails) {
  TempDir dir;
  platform::FixedClock clock(at(1, 1, 2000, 0, 0, 0));
  platform::DateTime run_clock;
  RunLog log(clock, run_clock);
  EXPECT_FALSE(log.log_open(dir.path()).is_ok());
  EXPECT_FALSE(log.is_open());
}

}  // namespace
}  // namespace zavik::run
