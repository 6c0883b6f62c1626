// Whole runs over bases as other programs of the field write them: Squish messages that
// carry no arrival stamp (an editor's local messages), base files named in upper case or
// in mixed case (moved from DOS), folders of N.MSG files and their LASTREAD. Each run
// packs them by the usual rules, keeps every byte of the survivors and every file name
// as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "damage_rig.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// The line that ends a run at a damaged base, and the one after it that names the repair.
std::string damaged_lines(const std::string& path) {
  return " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix " + path + "\n";
}

// The names of the entries of a folder.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Copies the base named by `data` and `index` to lower-case names in a folder of its own
// and checks it there: the independent checker reads P.sqd and P.sqi.
void expect_squish_packed_at(const std::string& data, const std::string& index,
                             const std::vector<FixtureMessage>& survivors) {
  TempDir check;
  fs::copy_file(data, check.file("base.sqd"));
  fs::copy_file(index, check.file("base.sqi"));
  expect_squish_packed(check.file("base"), survivors);
}

// A lastread pointer after the pack, the dropped numbers counted independently.
uint32_t renumbered(uint32_t value, const std::vector<uint32_t>& dropped) {
  uint32_t below = 0;
  for (uint32_t number : dropped) below += number <= value ? 1 : 0;
  return value - below;
}

// ---------------------------------------------------------------- arrival stamps

TEST(ForeignBases, SquishMessagesWithoutArrivalStampAreJudgedByTheirOtherDates) {
  const DosStamp month13{uint16_t((dos_date(1994, 1, 6) & ~0x1E0) | 13 << 5), dos_time(12, 0, 0)};
  struct Case {
    const char* what;
    DosStamp arrived;
    DosStamp written;
    const char* text;
    bool survives;
  };
  const Case cases[] = {
      {"valid fresh arrival", kept_stamp(), dropped_stamp(), "04 Jun 94  23:59:00", true},
      {"valid old arrival, fresh other dates", dropped_stamp(), kept_stamp(), "06 Jun 94  12:30:00", false},
      {"zero arrival, fresh date written", {}, kept_stamp(), "04 Jun 94  23:59:00", true},
      {"zero arrival, old date written", {}, dropped_stamp(), "06 Jun 94  12:30:00", false},
      {"arrival month 13, fresh date written", month13, kept_stamp(), "", true},
      {"zero arrival and written, fresh text date", {}, {}, "06 Jun 94  12:30:00", true},
      {"zero arrival and written, old text date", {}, {}, "04 Jun 94  23:59:00", false},
      {"invalid arrival and written, fresh text date", month13, month13, "Mon 06 Jun 94 12:30", true},
      {"no date at all", {}, {}, "", false},
  };
  TempDir dir;
  fs::create_directories(dir.file("echo"));
  FixtureBase base;
  std::vector<FixtureMessage> survivors;
  std::vector<uint32_t> dropped;
  uint32_t id = 1;
  for (const Case& c : cases) {
    FixtureMessage m = squish_message(id, c.survives);
    m.arrived = c.arrived;
    m.written = c.written;
    m.date_text = c.text;
    base.messages.push_back(m);
    if (c.survives) {
      survivors.push_back(m);
    } else {
      dropped.push_back(id);
    }
    ++id;
  }
  write_squish(dir.file("echo/local"), base);
  const std::vector<uint32_t> pointers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  write_file(dir.file("echo/local.sql"), records32(pointers));
  write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ local\n");

  const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kStartOfConsole) + " < 5.6.1994  Packing: echo/local  " +
                             std::to_string(dropped.size()) + " messages killed\nDone!\n");
  // The survivors are byte for byte what they were, their stamps untouched.
  expect_squish_packed(dir.file("echo/local"), survivors);
  std::vector<uint32_t> expected;
  for (uint32_t value : pointers) expected.push_back(renumbered(value, dropped));
  EXPECT_EQ(read_records32(dir.file("echo/local.sql")), expected);
}

// ---------------------------------------------------------------- names in upper case

// echo/one: ids 1 to 4, 1 and 3 older than the cutoff.
FixtureBase four_messages() {
  FixtureBase base;
  for (uint32_t id = 1; id <= 4; ++id) base.messages.push_back(squish_message(id, id % 2 == 0));
  base.base_name = "ONE";
  return base;
}

TEST(ForeignBases, SquishFilesKeepTheirNamesInAnyCase) {
  struct Case {
    const char* what;
    const char* data;
    const char* index;
    const char* lastread;  // null: the base has none
  };
  const Case cases[] = {
      {"all upper case", "one.SQD", "one.SQI", "one.SQL"},
      {"upper-case data, lower-case index", "one.SQD", "one.sqi", "one.SQL"},
      {"lower-case data, upper-case index and lastread", "one.sqd", "one.SQI", "one.SQL"},
      {"upper case, no lastread file", "one.SQD", "one.SQI", nullptr},
      {"mixed letters in one extension are no name of the base", "one.Sqd", "one.SQI", nullptr},
  };
  const std::vector<uint32_t> pointers = {0, 1, 2, 3, 4, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("echo"));
    const FixtureBase base = four_messages();
    const SquishFiles files = build_squish(base);
    write_file(dir.file(std::string("echo/") + c.data), files.sqd);
    write_file(dir.file(std::string("echo/") + c.index), files.sqi);
    if (c.lastread != nullptr) write_file(dir.file(std::string("echo/") + c.lastread), records32(pointers));
    write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n");
    const std::set<std::string> names = names_in(dir.file("echo"));
    const Tree before = snapshot(dir.file("echo"));

    const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(names_in(dir.file("echo")), names);
    if (std::string(c.data) == "one.Sqd") {
      // Only the two spellings of an extension name a file of the base: no base there.
      EXPECT_EQ(run.console, std::string(kStartOfConsole) + "Done!\n");
      EXPECT_EQ(snapshot(dir.file("echo")), before);
      continue;
    }
    EXPECT_EQ(run.console, std::string(kStartOfConsole) + " < 5.6.1994  Packing: echo/one  2 messages killed\nDone!\n");
    expect_squish_packed_at(dir.file(std::string("echo/") + c.data), dir.file(std::string("echo/") + c.index),
                            {base.messages[1], base.messages[3]});
    if (c.lastread != nullptr) {
      std::vector<uint32_t> expected;
      for (uint32_t value : pointers) expected.push_back(renumbered(value, {1, 3}));
      EXPECT_EQ(read_records32(dir.file(std::string("echo/") + c.lastread)), expected);
    }
  }
}

TEST(ForeignBases, TwoFilesOfOneKindAreADamagedBase) {
  // Only one of them could be kept, so the run stops as for any damaged base and
  // leaves every file as it was.
  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"data twice", {"one.sqd", "one.SQD", "one.sqi"}},
      {"index twice", {"one.SQD", "one.sqi", "one.SQI"}},
      {"lastread twice", {"one.sqd", "one.sqi", "one.sql", "one.SQL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("echo"));
    const SquishFiles files = build_squish(four_messages());
    for (const std::string& name : c.names) {
      const std::string extension = name.substr(name.size() - 3);
      const bool data = extension == "sqd" || extension == "SQD";
      const bool index = extension == "sqi" || extension == "SQI";
      write_file(dir.file("echo/" + name), data ? files.sqd : index ? files.sqi : records32({1, 2}));
    }
    write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n");
    const Tree before = snapshot(dir.file("echo"));
    const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, std::string(kStartOfConsole) + damaged_lines("echo/one"));
    EXPECT_EQ(snapshot(dir.file("echo")), before);
    EXPECT_FALSE(fs::exists(dir.file("tempbase.job")));
  }
}

// ---------------------------------------------------------------- folders

TEST(ForeignBases, FolderMessageFilesKeepTheCaseOfTheirExtension) {
  struct Case {
    const char* what;
    std::vector<const char*> extensions;  // of 1 to 4
    const char* packed;                   // the extension of the packed files
  };
  const Case cases[] = {
      {"all upper case", {"MSG", "MSG", "MSG", "MSG"}, "MSG"},
      {"all lower case", {"msg", "msg", "msg", "msg"}, "msg"},
      {"all alike in mixed letters", {"Msg", "Msg", "Msg", "Msg"}, "Msg"},
      {"upper and lower", {"MSG", "msg", "MSG", "MSG"}, "msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("msg/NET"));
    std::vector<FixtureMsgFile> survivors;
    for (int number = 1; number <= 4; ++number) {
      const FixtureMsgFile m = folder_message(number, number % 2 == 0);
      write_msg_file(dir.file("msg/NET/" + std::to_string(number) + "." + c.extensions[number - 1]), m);
      if (number % 2 == 0) survivors.push_back(m);
    }
    write_file(dir.file("msg/NET/readme.txt"), "not a message");
    write_file(dir.file("msg/NET/lastread"), records16({0, 1, 2, 3, 4}));
    write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ NET/\n");

    const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console,
              std::string(kStartOfConsole) + " < 5.6.1994  Packing: msg/NET/  2 messages killed\nDone!\n");
    const std::string packed = c.packed;
    EXPECT_EQ(names_in(dir.file("msg/NET")), (std::set<std::string>{"1." + packed, "2." + packed, "readme.txt",
                                                                      "lastread"}));
    EXPECT_EQ(read_file(dir.file("msg/NET/1." + packed)), msg_file_bytes(survivors[0]));
    EXPECT_EQ(read_file(dir.file("msg/NET/2." + packed)), msg_file_bytes(survivors[1]));
    EXPECT_EQ(read_records16(dir.file("msg/NET/lastread")), (std::vector<uint16_t>{0, 0, 1, 1, 2}));
    EXPECT_FALSE(fs::exists(dir.file("msg/tempbase")));
  }
}

// A folder moved from DOS: 1.MSG to 10.MSG (1 to 5 older than the cutoff) and LASTREAD.
// Packed in place, and through the packed copy when -usehw makes it an echo folder whose
// 1.MSG keeps the high-water mark; either way the pointers follow the new numbers and
// every name stays in upper case. Old 7.MSG is 0640: a survivor renamed in place keeps
// its bits, a copy is a new file.
TEST(ForeignBases, FolderLastreadInUpperCaseIsRenumberedUnderItsName) {
  struct Case {
    const char* what;
    std::vector<const char*> options;
    int first;                       // the packed area's first message
    mode_t copied_mode;              // of old 7.MSG after the pack
    std::vector<uint16_t> pointers;  // LASTREAD after the pack
  };
  const Case cases[] = {
      // 8 and 10 lose the five dropped below them, 3 lies among them.
      {"in place", {"-nocntr"}, 1, 0640, {3, 5, 0}},
      // 1.MSG keeps the mark and is no message; 2 to 5 go.
      {"-usehw, through tempbase", {"-nocntr", "-usehw"}, 2, 0644, {4, 6, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("msg/NET"));
    std::vector<FixtureMsgFile> messages;
    for (int number = 1; number <= 10; ++number) {
      messages.push_back(folder_message(number, number > 5));
      // An echo folder's 1.MSG: the high-water mark 8, two below the highest message.
      if (number == 1 && c.first == 2) {
        messages.back() = FixtureMsgFile{};
        messages.back().reply_to = 8;
      }
      write_msg_file(dir.file("msg/NET/" + std::to_string(number) + ".MSG"), messages.back());
    }
    ASSERT_EQ(::chmod(dir.file("msg/NET/7.MSG").c_str(), 0640), 0);
    write_file(dir.file("msg/NET/LASTREAD"), records16({8, 10, 3}));
    write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ NET/\n");

    const WholeRun run = run_in_process(dir.path(), c.options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console,
              std::string(kStartOfConsole) + " < 5.6.1994  Packing: msg/NET/  5 messages killed\nDone!\n");
    std::set<std::string> names = {"LASTREAD"};
    for (int number = 1; number < c.first + 5; ++number) names.insert(std::to_string(number) + ".MSG");
    EXPECT_EQ(names_in(dir.file("msg/NET")), names);
    if (c.first == 2) {
      EXPECT_EQ(get16(read_file(dir.file("msg/NET/1.MSG")), 184), 4);
    }
    for (int i = 0; i < 5; ++i) {
      const std::string name = "msg/NET/" + std::to_string(c.first + i) + ".MSG";
      EXPECT_EQ(read_file(dir.file(name)), msg_file_bytes(messages[size_t(5 + i)])) << name;
    }
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("msg/NET/" + std::to_string(c.first + 1) + ".MSG").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.copied_mode);
    EXPECT_EQ(read_records16(dir.file("msg/NET/LASTREAD")), c.pointers);
    EXPECT_FALSE(fs::exists(dir.file("msg/tempbase")));
    EXPECT_FALSE(fs::exists(dir.file("msg/tempbase.job")));
  }
}

TEST(ForeignBases, FolderLastreadInAnyCaseAndItsTroubles) {
  // Any spelling of the name alone is the lastread file; two of them are a damaged area,
  // left as it was; a read-only one leaves the area unpacked, in place and by copying.
  struct Case {
    const char* what;
    std::vector<std::string> lastreads;
    std::vector<const char*> options;
    mode_t mode;
    std::string after;  // the console after the start; empty: packed
  };
  const std::string packing = " < 5.6.1994  Packing: msg/NET/  3 messages killed\n";
  const Case cases[] = {
      {"mixed letters", {"LastRead"}, {"-nocntr"}, 0644, ""},
      {"lastread and LASTREAD", {"lastread", "LASTREAD"}, {"-nocntr"}, 0644, damaged_lines("msg/NET/")},
      {"LASTREAD and LastRead", {"LASTREAD", "LastRead"}, {"-nocntr", "-usehw"}, 0644, damaged_lines("msg/NET/")},
      {"read-only, in place", {"LASTREAD"}, {"-nocntr"}, 0444,
       packing + "\n Can't replace msg/NET/LASTREAD (read-only); area msg/NET/ left unpacked.\nDone!\n"},
      {"read-only, through tempbase", {"LASTREAD"}, {"-nocntr", "-usehw"}, 0444,
       packing + "\n Can't replace msg/NET/LASTREAD (read-only); area msg/NET/ left unpacked.\nDone!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("msg/NET"));
    for (int number = 1; number <= 5; ++number) {
      write_msg_file(dir.file("msg/NET/" + std::to_string(number) + ".MSG"), folder_message(number, number > 3));
    }
    for (const std::string& name : c.lastreads) {
      write_file(dir.file("msg/NET/" + name), records16({1, 5}));
      ASSERT_EQ(::chmod(dir.file("msg/NET/" + name).c_str(), c.mode), 0);
    }
    write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ NET/\n");
    const Tree before = snapshot(dir.path());

    const WholeRun run = run_in_process(dir.path(), c.options);
    if (!c.after.empty()) {
      EXPECT_EQ(run.exit_code, c.after == damaged_lines("msg/NET/") ? 1 : 0);
      EXPECT_EQ(run.console, kStartOfConsole + c.after);
      EXPECT_EQ(snapshot(dir.path()), before);
      continue;
    }
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, kStartOfConsole + packing + "Done!\n");
    EXPECT_EQ(names_in(dir.file("msg/NET")), (std::set<std::string>{"1.MSG", "2.MSG", "LastRead"}));
    EXPECT_EQ(read_records16(dir.file("msg/NET/LastRead")), (std::vector<uint16_t>{0, 2}));
  }
}

}  // namespace
}  // namespace zavik::testing
