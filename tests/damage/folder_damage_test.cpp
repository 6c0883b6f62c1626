// Damaged folder areas and odd lastread files in whole runs: message files shorter than
// their header, of random bytes, with stamps that are no dates, files whose names only
// look like messages, two files for one number; lastread files whose length is no
// multiple of the record. The fate of each file is worked out by a small model from the
// format description: a file shorter than the 190-byte header gets " Can't open message
// N."; any other is a message whose arrival stamp is the first valid date of the words at
// 180 and 176, and which is copied byte for byte when that is after the cutoff, but for
// its reply-to and next-reply words, which name the copies by their new numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sys/stat.h>

#include "damage_rig.h"
#include "support/fixture_bytes.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<uint16_t> kPointers = {0, 1, 2, 3, 4, 5, 6, 100};

bool valid_date(uint16_t date) { return (date & 31) >= 1 && ((date >> 5) & 15) >= 1 && ((date >> 5) & 15) <= 12; }

// The message's fate from its bytes; the date text at 144 of the test files never parses.
bool survives(const std::string& file) {
  uint16_t date = 0;
  uint16_t time = 0;
  if (valid_date(get16(file, 180))) {
    date = get16(file, 180);
    time = get16(file, 182);
  } else if (valid_date(get16(file, 176))) {
    date = get16(file, 176);
    time = get16(file, 178);
  }
  return after_cutoff(date, time);
}

// The area's message files, by number, as written before the run.
using Files = std::map<uint32_t, std::string>;

struct Expected {
  std::vector<uint32_t> unreadable;
  std::vector<uint32_t> copied;
  std::string console;  // after the start lines
  std::vector<uint16_t> pointers;
};

Expected expect_from(const Files& files) {
  Expected e;
  const uint32_t high = files.empty() ? 0 : files.rbegin()->first;
  std::string cant_open;
  for (const auto& [number, bytes] : files) {
    if (bytes.size() < 190) {
      e.unreadable.push_back(number);
      cant_open += " Can't open message " + std::to_string(number) + ".\n";
    } else if (survives(bytes)) {
      e.copied.push_back(number);
    }
  }
  const std::set<uint32_t> kept(e.copied.begin(), e.copied.end());
  for (uint16_t value : kPointers) {
    uint32_t dropped_below = 0;
    for (uint32_t n = 1; n <= value && n <= high; ++n) dropped_below += kept.count(n) == 0 ? 1 : 0;
    e.pointers.push_back(uint16_t(value - dropped_below));
  }
  const uint32_t killed = high - uint32_t(e.copied.size()) - uint32_t(high - files.size());
  e.console = " < 5.6.1994  Packing: msg/net/  " + cant_open + std::to_string(killed) + " messages killed\nDone!\n";
  return e;
}

// Writes the area, runs, checks against the model; gives what the model expected.
Expected run_and_check(const Files& files) {
  TempDir dir;
  fs::create_directories(dir.file("msg/net"));
  for (const auto& [number, bytes] : files) write_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), bytes);
  write_file(dir.file("msg/net/lastread"), records16(kPointers));
  write_file(dir.file("msg/net/index.dat"), "a reader's own file");
  write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ net/\n");
  const Expected e = expect_from(files);

  WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, kStartOfConsole + e.console);
  Tree expected_tree;
  expected_tree["."] = {'d', "", 0755};
  // The reply-to and next-reply words name the copies by their new numbers, 0 for
  // anything not copied.
  const auto new_number = [&](uint16_t old_number) -> uint16_t {
    const auto at = std::find(e.copied.begin(), e.copied.end(), old_number);
    return old_number == 0 || at == e.copied.end() ? 0 : uint16_t(at - e.copied.begin() + 1);
  };
  for (size_t i = 0; i < e.copied.size(); ++i) {
    std::string bytes = files.at(e.copied[i]);
    put16(bytes, 184, new_number(get16(bytes, 184)));
    put16(bytes, 188, new_number(get16(bytes, 188)));
    expected_tree[std::to_string(i + 1) + ".msg"] = {'f', bytes, 0644};
  }
  expected_tree["lastread"] = {'f', records16(e.pointers), 0644};
  expected_tree["index.dat"] = {'f', "a reader's own file", 0644};
  EXPECT_EQ(snapshot(dir.file("msg/net")), expected_tree);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("msg/tempbase"))));
  return e;
}

std::string message_file(int number, bool kept, size_t text_size = 40) {
  return msg_file_bytes(folder_message(number, kept, text_size));
}

// 1 to 5; 2, 3 and 5 arrived after the cutoff.
Files sound_files() {
  return {{1, message_file(1, false)},
          {2, message_file(2, true)},
          {3, message_file(3, true)},
          {4, message_file(4, false)},
          {5, message_file(5, true)}};
}

std::string random_bytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random() & 0xFF);
  // The date text gets no digits, so that it never reads as a date.
  for (size_t i = 144; i < 164 && i < size; ++i) bytes[i] = char('A' + random() % 26);
  return bytes;
}

TEST(FolderDamage, TableOfGarbageMessageFiles) {
  std::mt19937 random(4242);
  std::string random_kept = random_bytes(random, 300);
  put16(random_kept, 180, dos_date(1994, 6, 10));
  std::string random_without_date = random_bytes(random, 250);
  put16(random_without_date, 180, 0);       // day 0
  put16(random_without_date, 176, 0x01E0);  // month 15
  std::string written_only = message_file(2, false);
  put16(written_only, 180, 0x0000);
  put16(written_only, 176, dos_date(1994, 6, 7));
  std::string header_only = message_file(3, true).substr(0, 190);
  struct Case {
    const char* what;
    uint32_t number;
    std::string bytes;
    std::vector<uint32_t> unreadable;
    std::vector<uint32_t> copied;
  };
  const Case cases[] = {
      {"sound files", 3, message_file(3, true), {}, {2, 3, 5}},
      {"an empty file", 3, "", {3}, {2, 5}},
      {"a file of one byte", 3, "x", {3}, {2, 5}},
      {"a file one byte short of a header", 3, message_file(3, true).substr(0, 189), {3}, {2, 5}},
      {"a header without text", 3, header_only, {}, {2, 3, 5}},
      {"random bytes with a date after the cutoff", 4, random_kept, {}, {2, 3, 4, 5}},
      {"random bytes without a date", 2, random_without_date, {}, {3, 5}},
      {"a stamp of arrival that is no date: the date written counts", 2, written_only, {}, {2, 3, 5}},
      {"the highest file short", 5, "short", {5}, {2, 3}},
      {"a new highest file of garbage", 9, std::string(100, '\xff'), {9}, {2, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = sound_files();
    files[c.number] = c.bytes;
    const Expected e = run_and_check(files);
    EXPECT_EQ(e.unreadable, c.unreadable);
    EXPECT_EQ(e.copied, c.copied);
  }
}

// Random files of random length, from a fixed seed.
TEST(FolderDamage, SeededRandomMessageFiles) {
  std::mt19937 random(19940605);
  for (int round = 0; round < 60; ++round) {
    Files files;
    const int count = 1 + int(random() % 5);
    for (int i = 0; i < count; ++i) {
      const uint32_t number = 1 + random() % 8;
      const size_t size = random() % 3 == 0 ? random() % 190 : 190 + random() % 300;
      std::string bytes = random_bytes(random, size);
      if (size >= 190 && random() % 2 == 0) put16(bytes, 180, dos_date(1994, 6, 1 + int(random() % 14)));
      files[number] = bytes;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    run_and_check(files);
    if (::testing::Test::HasFailure()) break;
  }
}

// Names that only look like a message's: no number, a number of 0, with leading zeros or
// past 32 bits, another extension.
TEST(FolderDamage, NamesThatAreNoMessages) {
  TempDir dir;
  fs::create_directories(dir.file("msg/net"));
  for (const auto& [number, bytes] : sound_files()) {
    write_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), bytes);
  }
  write_file(dir.file("msg/net/lastread"), records16(kPointers));
  const char* others[] = {"abc.msg", "7.msg.bak", "8.txt", "0.msg", "007.msg", "4294967296.msg", "+6.msg", "6.msgx"};
  for (const char* name : others) write_file(dir.file(std::string("msg/net/") + name), message_file(6, true));
  write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ net/\n");
  const Expected e = expect_from(sound_files());
  WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, kStartOfConsole + e.console);
  // None of them is read as a message, and none is deleted as one.
  for (const char* name : others) {
    EXPECT_EQ(read_file(dir.file(std::string("msg/net/") + name)), message_file(6, true)) << name;
  }
  expect_folder_packed(dir.file("msg/net/"),
                       {folder_message(2, true), folder_message(3, true), folder_message(5, true)});
  EXPECT_EQ(read_records16(dir.file("msg/net/lastread")), e.pointers);
}

TEST(FolderDamage, TwoFilesForOneNumberMeanADamagedArea) {
  TempDir dir;
  fs::create_directories(dir.file("msg/net"));
  for (const auto& [number, bytes] : sound_files()) {
    write_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), bytes);
  }
  write_file(dir.file("msg/net/3.MSG"), message_file(3, false));
  write_file(dir.file("msg/net/lastread"), records16(kPointers));
  write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ net/\n");
  const Tree before = snapshot(dir.file("msg"));
  WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console,
            std::string(kStartOfConsole) + " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix msg/net/\n");
  EXPECT_EQ(snapshot(dir.file("msg")), before);
}

// Lastread files whose length is no multiple of the record: the whole records are
// renumbered, a piece at the end is dropped.
TEST(FolderDamage, LastreadFilesOfOddLength) {
  struct Case {
    const char* what;
    bool squish;
    std::string lastread;
    std::string expected;
  };
  // Squish echo/one: 1 and 3 dropped of 1 to 4. Folder msg/net/: 1 and 4 dropped of 1 to 5.
  const Case cases[] = {
      {"Squish, 10 bytes", true, records32({2, 4}) + std::string("\x07\x00", 2), records32({1, 2})},
      {"Squish, 3 bytes", true, std::string("\x04\x00\x00", 3), ""},
      {"Squish, empty", true, "", ""},
      {"Squish, a record of bytes 13 10 26", true, std::string("\x0d\x0a\x1a\x00", 4), records32({0x001a0a0d - 2})},
      {"folder, 5 bytes", false, records16({3, 5}) + "\x05", records16({2, 3})},
      {"folder, 1 byte", false, "\x02", ""},
      {"folder, empty", false, "", ""},
      {"folder, a record of bytes 13 10", false, "\x0d\x0a", records16({0x0a0d - 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string lastread_path;
    if (c.squish) {
      fs::create_directories(dir.file("echo"));
      FixtureBase base;
      for (uint32_t id = 1; id <= 4; ++id) base.messages.push_back(squish_message(id, id % 2 == 0));
      write_squish(dir.file("echo/one"), base);
      lastread_path = dir.file("echo/one.sql");
      write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n");
    } else {
      fs::create_directories(dir.file("msg/net"));
      Files files = sound_files();
      for (const auto& [number, bytes] : files)
        write_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), bytes);
      lastread_path = dir.file("msg/net/lastread");
      write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ net/\n");
    }
    write_file(lastread_path, c.lastread);
    WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console,
              kStartOfConsole +
                  std::string(c.squish ? " < 5.6.1994  Packing: echo/one  2" : " < 5.6.1994  Packing: msg/net/  2") +
                  " messages killed\nDone!\n");
    EXPECT_EQ(read_file(lastread_path), c.expected);
    struct stat info {};
    ASSERT_EQ(::stat(lastread_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }
}

}  // namespace
}  // namespace zavik::testing
