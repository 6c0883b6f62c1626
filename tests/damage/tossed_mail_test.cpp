// Mail that a tosser brings between an interrupted run and the next one: the next run
// carries out what the journal records only over the files it recorded, and ends with
// every packed message and every new one in the area, byte for byte, or leaves the area
// as it is with a line that says why. The interrupted run is the driver's own sequence
// (the pass, the renumbered lastread file, the staged replacement, its journal brought
// into effect) stopped at the point a kill would leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "damage_rig.h"
#include "finish/finish.h"
#include "finish/folder_in_place.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "pack/pack_area.h"
#include "platform/text_out.h"
#include "support/jam_fixture.h"
#include "support/lastread_records.h"
#include "support/many_areas.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"
#include "support/tosser.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

// Where the interrupted run stopped, its journal in effect: before any file of the area
// changed; just after its renumbered lastread file took the old one's place; with the
// whole replacement carried out, the journal not yet retired.
enum class Stop { journal_in_effect, lastread_placed, carried_out };

arealist::AreaEntry area_entry(const std::string& directory, const std::string& base, uint16_t type) {
  arealist::AreaEntry entry;
  entry.purge_days = 10;
  entry.directory = directory;
  entry.base_name = base;
  entry.full_path = directory + base;
  entry.library_type = type;
  return entry;
}

// The run of `entry` (spelt as the area list spells it, inside `dir`) up to `stop`; a
// folder area packed in place or through its temporary folder. Gives its journal.
finish::Journal interrupted_run(const std::string& dir, const arealist::AreaEntry& entry, bool in_place, Stop stop) {
  ChangeDir inside(dir);
  msgbase::Library library;
  msgbase::LibrarySettings library_settings{};
  library_settings.default_zone = 2;
  EXPECT_EQ(library.library_open(library_settings), 0);
  pack::MessageBuffers buffers;
  EXPECT_TRUE(buffers.allocate());
  platform::DateTime clock;
  clock.hours = 10;
  clock.day = 15;
  clock.month = 6;
  clock.year = 1994;
  platform::StringOut console;
  pack::PackChannels channels{console, nullptr};
  pack::PackSettings settings;
  settings.show_progress = false;
  settings.folders_in_place = in_place;
  pack::KillList kills;
  pack::PackCounts counts;
  const msgbase::AreaFiles files = pack::files_of(entry);
  const pack::PackOutcome outcome =
      pack::pack_area(entry, files, library, clock, settings, channels, buffers, kills, counts);
  EXPECT_EQ(outcome.kind, pack::PackOutcome::packed) << console.text();
  EXPECT_NE(finish::renumber_lastread(entry, files, kills, console), finish::LastreadResult::failed);
  finish::StagedReplacement staged;
  const finish::ReplaceResult ready =
      outcome.in_place ? finish::stage_in_place(entry, files, kills, counts.high_at_start, outcome.kept_links,
                                                &staged, console)
                       : finish::stage_replacement(entry, files, &staged, console);
  EXPECT_EQ(ready, finish::ReplaceResult::replaced) << console.text();
  EXPECT_TRUE(finish::bring_journal_into_effect(finish::journal_path(entry)).is_ok());
  if (stop != Stop::journal_in_effect) {
    EXPECT_TRUE(finish::put_lastread_in_place(entry, files, console));
  }
  if (stop == Stop::carried_out) {
    const platform::Status carried =
        staged.kind == finish::StagedReplacement::in_place ? finish::carry_out_plan(entry, staged.journal.plan, 0)
        : staged.kind == finish::StagedReplacement::folder_copy ? finish::move_folder_in(entry, files, staged.journal)
                                                                : finish::rename_packed_files(files);
    EXPECT_TRUE(carried.is_ok()) << carried.message();
  }
  library.library_close();
  return staged.journal;
}

// The journal rewritten with `change` made to it, as though the files had had those
// numbers when it was written, a minute before the mail came (a tosser runs well after
// the kill; here they follow each other within the clock's tick).
template <typename Change>
void rewrite_journal(const std::string& path, Change change) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  finish::Journal journal;
  std::string why;
  ASSERT_EQ(finish::read_journal(path, &journal, &why), finish::JournalRead::found) << why;
  change(journal);
  ASSERT_TRUE(finish::write_journal(path, journal, false).is_ok());
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  times[1].tv_sec -= 60;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// ---------------------------------------------------------------- folder areas

// msg/net/: messages 1 to 8, of which 1, 3 and 4 arrived before the cutoff; 5 replies to
// 2, 8 to 6, and 7 to the dropped 3. Packed: 2, 5, 6, 7, 8 become 1 to 5.
constexpr bool kNetSurvives[] = {false, true, false, false, true, true, true, true};

FixtureMsgFile net_message(int number) {
  FixtureMsgFile m = folder_message(number, kNetSurvives[number - 1], 30 + number);
  m.reply_to = uint16_t(number == 5 ? 2 : number == 8 ? 6 : number == 7 ? 3 : 0);
  m.next_reply = uint16_t(number == 2 ? 5 : number == 6 ? 8 : 0);
  return m;
}

// The packed 1 to 5, their links renumbered.
std::vector<FixtureMsgFile> packed_net() {
  std::vector<FixtureMsgFile> packed = {net_message(2), net_message(5), net_message(6), net_message(7),
                                        net_message(8)};
  packed[0].next_reply = 2;
  packed[1].reply_to = 1;
  packed[2].next_reply = 5;
  packed[3].reply_to = 0;
  packed[4].reply_to = 3;
  return packed;
}

FixtureMsgFile tossed_message(int n) {
  FixtureMsgFile m = folder_message(100 + n, true, 50 + n);
  m.subject = "Tossed " + std::to_string(n);
  return m;
}

void write_net(const std::string& root, const char* extension = "msg") {
  fs::create_directories(root + "/msg/net");
  for (int number = 1; number <= 8; ++number) {
    write_msg_file(root + "/msg/net/" + std::to_string(number) + "." + extension, net_message(number));
  }
  write_file(root + "/msg/net/lastread", records16({0, 2, 4, 5, 8, 9}));
  write_file(root + "/zavik.ctl", "2\n10 *.msg msg/ net/\n");
}

const std::vector<uint16_t> kNetPointersPacked = {0, 1, 1, 2, 5, 6};

std::string folder_line(unsigned killed) {
  return " < 5.6.1994  Packing: msg/net/  " + std::to_string(killed) + " messages killed\n";
}

const arealist::AreaEntry kNet = area_entry("msg/", "net/", msgbase::AREA_MSGDIR);

// The tosser's messages `first` to `last` in msg/net/, added to `expected`.
void toss_into_net(const TempDir& dir, int first, int last, std::vector<FixtureMsgFile>* expected) {
  for (int n = first; n <= last; ++n) {
    expected->push_back(tossed_message(n));
    write_msg_file(dir.file("msg/net/" + std::to_string(n) + ".msg"), expected->back());
  }
}

// The next run finishes the interrupted replacement, packs the area and kills nothing (the
// tossed messages close up behind the packed ones): it holds `expected`.
void expect_finished(const TempDir& dir, const std::vector<FixtureMsgFile>& expected) {
  const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kStartOfConsole) + " Finished the interrupted replacement of msg/net/.\n" +
                             folder_line(0) + "Done!\n");
  expect_folder_packed(dir.file("msg/net/"), expected);
}

// The run was killed after it packed the folder in place, just before its journal left
// effect; the tosser then added 6.msg to 8.msg.
TEST(TossedMail, AFolderPackedInPlaceKeepsTheMailTossedBeforeItsJournalLeftEffect) {
  TempDir dir;
  write_net(dir.path());
  interrupted_run(dir.path(), kNet, true, Stop::carried_out);
  ASSERT_TRUE(fs::exists(dir.file("msg/tempbase.job")));
  std::vector<FixtureMsgFile> expected = packed_net();
  toss_into_net(dir, 6, 8, &expected);
  expect_finished(dir, expected);
  EXPECT_EQ(read_records16(dir.file("msg/net/lastread")), kNetPointersPacked);
  EXPECT_FALSE(fs::exists(dir.file("msg/tempbase.job")));
}

// A power cut kept the writes of the renumbered links but lost the renames before them
// (and the lastread file's): the plan is finished, not packed afresh over links that are
// renumbered already.
TEST(TossedMail, LinksWrittenBeforeTheirRenamesReachedTheDiskAreNotRenumberedTwice) {
  TempDir dir;
  write_net(dir.path());
  const finish::Journal journal = interrupted_run(dir.path(), kNet, true, Stop::journal_in_effect);
  for (const finish::PlanStep& step : journal.plan) {
    if (step.kind != finish::PlanStep::links) continue;
    for (int number = 1; number <= 8; ++number) {
      const std::string path = dir.file("msg/net/" + std::to_string(number) + ".msg");
      if (inode_of(path) != step.file.inode) continue;
      std::string bytes = read_file(path);
      put16(bytes, 184, step.reply_to);
      put16(bytes, 188, step.next_reply);
      write_file(path, bytes);
    }
  }
  std::vector<FixtureMsgFile> expected = packed_net();
  toss_into_net(dir, 9, 10, &expected);
  expect_finished(dir, expected);
  // The pointer past the end (9, then 6) names the gap before the new mail, which the last
  // pack closes.
  std::vector<uint16_t> pointers = kNetPointersPacked;
  pointers.back() = 5;
  EXPECT_EQ(read_records16(dir.file("msg/net/lastread")), pointers);
}

// The number a removed or purged file had on the disk goes to the next new file, often
// at once: a message tossed under the freed name may get it. Here the journal is given
// the tossed files' numbers for the files it removed (as such a disk would have them):
// the tossed messages stay, for the packed area and the new mail alike.
TEST(TossedMail, AMessageTossedUnderAFreedNameWithItsNumberOnTheDiskIsKept) {
  struct Case {
    const char* what;
    bool in_place;
    std::vector<int> dropped;   // of messages 1 to 12
    std::vector<int> freed;     // the old files gone when the mail came
    std::vector<int> tossed;    // under the names of the highest present + 1 on
  };
  const Case cases[] = {
      // The plan ends with the removes of 10 to 12; carried out, its journal still in effect.
      {"packed in place", true, {10, 11, 12}, {10, 11, 12}, {10, 11, 12}},
      // The purge deletes in the order of the names (1.msg, 10.msg, 11.msg, 12.msg, 2.msg ...):
      // stopped after four of them.
      {"packed through the temporary folder", false, {1, 3, 4, 9}, {1, 10, 11, 12}, {10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.file("msg/net"));
    std::vector<FixtureMsgFile> expected;
    for (int number = 1; number <= 12; ++number) {
      const bool survives = std::find(c.dropped.begin(), c.dropped.end(), number) == c.dropped.end();
      const FixtureMsgFile m = folder_message(number, survives, 20 + number);
      write_msg_file(dir.file("msg/net/" + std::to_string(number) + ".msg"), m);
      if (survives) expected.push_back(m);
    }
    write_file(dir.file("zavik.ctl"), "2\n10 *.msg msg/ net/\n");
    interrupted_run(dir.path(), kNet, c.in_place, c.in_place ? Stop::carried_out : Stop::lastread_placed);
    for (int number : c.in_place ? std::vector<int>{} : c.freed) {
      ASSERT_EQ(::unlink(dir.file("msg/net/" + std::to_string(number) + ".msg").c_str()), 0);  // the purge's
    }
    toss_into_net(dir, c.tossed.front(), c.tossed.back(), &expected);
    rewrite_journal(dir.file("msg/tempbase.job"), [&](finish::Journal& journal) {
      for (int n : c.tossed) {
        const std::string name = std::to_string(n) + ".msg";
        const ino_t tossed = inode_of(dir.file("msg/net/" + name));
        for (finish::PlanStep& step : journal.plan) {
          if (step.kind == finish::PlanStep::remove && step.name == name) step.file.inode = tossed;
        }
        for (finish::RecordedFile& record : journal.files) {
          if (record.name == name) record.old_file.inode = tossed;
        }
      }
    });
    expect_finished(dir, expected);
  }
}

// A folder of N.MSG files packed through its temporary folder, its old files purged; the
// tosser wrote 1.msg and 2.msg into the empty folder. The packed 1.MSG and 2.MSG would
// stand beside them as second files of those messages: the area is left as it is.
TEST(TossedMail, NoPackedFileGoesInBesideATossedMessageOfItsNumber) {
  TempDir dir;
  write_net(dir.path(), "MSG");
  write_file(dir.file("zavik.ctl"), "2\n10 *.MSG msg/ net/\n");
  interrupted_run(dir.path(), kNet, false, Stop::lastread_placed);
  for (int number = 1; number <= 8; ++number) {
    ASSERT_EQ(::unlink(dir.file("msg/net/" + std::to_string(number) + ".MSG").c_str()), 0);  // the purge's
  }
  write_msg_file(dir.file("msg/net/1.msg"), tossed_message(1));
  write_msg_file(dir.file("msg/net/2.msg"), tossed_message(2));
  const Tree before = snapshot(dir.path());

  const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kStartOfConsole) +
                             " msg/tempbase.job records the interrupted replacement of msg/net/, but msg/net/1.msg is"
                             " not as it left it; area left unpacked: look at the area and at msg/tempbase.\nDone!\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// ---------------------------------------------------------------- Squish and JAM bases

// echo/one (Squish) and jam/one (JAM): messages 1 to 6, of which 1 and 4 arrived before
// the cutoff; then three tossed.
constexpr bool kBaseSurvives[] = {false, true, true, false, true, true};

JamFixtureMessage jam_message(uint32_t n, bool survives) {
  JamFixtureMessage m;
  m.processed = survives ? jam_seconds(1994, 6, 6, 12, 30, 0) : jam_seconds(1994, 6, 4, 23, 59, 0);
  m.written = m.processed;
  m.subfields = {{2, "From " + std::to_string(n)},
                 {3, "User " + std::to_string(n)},
                 {6, "Subject " + std::to_string(n)},
                 {4, "2:5020/1 " + std::to_string(1000 + n)}};
  m.text = "Text of message " + std::to_string(n) + "\r";
  return m;
}

struct BaseCase {
  const char* what;
  arealist::AreaEntry entry;
  const char* list;
  std::string line;  // the area's line, 2 killed
  std::string lastread;
};

std::vector<BaseCase> base_cases() {
  return {{"Squish", area_entry("echo/", "one", msgbase::AREA_SQUISH), "2\n10 Squish echo/ one\n",
           " < 5.6.1994  Packing: echo/one  2 messages killed\n", "echo/one.sql"},
          {"JAM", area_entry("jam/", "one", msgbase::AREA_JAM), "2\n10 Jam jam/ one\n",
           " < 5.6.1994  Packing: jam/one  2 messages killed\n", "jam/one.jlr"}};
}

const std::vector<uint32_t> kPointers = {0, 1, 3, 4, 6, 9};
const std::vector<uint32_t> kPointersPacked = {0, 0, 2, 2, 4, 7};

// Writes the base with its lastread file; gives the survivors in order.
void write_base(const std::string& root, const BaseCase& c, std::vector<FixtureMessage>* squish,
                std::vector<JamFixtureMessage>* jam) {
  fs::create_directories(root + "/" + c.entry.directory);
  const std::string path = root + "/" + c.entry.full_path;
  if (c.entry.library_type == msgbase::AREA_SQUISH) {
    FixtureBase base;
    for (uint32_t id = 1; id <= 6; ++id) base.messages.push_back(squish_message(id, kBaseSurvives[id - 1]));
    write_squish(path, base);
    write_file(path + ".sql", records32(kPointers));
    for (const FixtureMessage& m : base.messages) {
      if (kBaseSurvives[m.id - 1]) squish->push_back(m);
    }
  } else {
    JamFixtureBase base;
    for (uint32_t n = 1; n <= 6; ++n) base.messages.push_back(jam_message(n, kBaseSurvives[n - 1]));
    std::string records;
    for (uint32_t i = 0; i < kPointers.size(); ++i) {
      records += jam_lastread_record(jam_crc("user " + std::to_string(i)), i, kPointers[i], kPointers[i]);
    }
    base.lastread = records;
    write_jam(path, base);
    for (uint32_t n = 1; n <= 6; ++n) {
      if (kBaseSurvives[n - 1]) jam->push_back(base.messages[n - 1]);
    }
  }
  write_file(root + "/zavik.ctl", c.list);
}

void toss_into(const std::string& root, const BaseCase& c, std::vector<FixtureMessage>* squish,
               std::vector<JamFixtureMessage>* jam) {
  const std::string path = root + "/" + c.entry.full_path;
  for (uint32_t n = 7; n <= 9; ++n) {
    if (c.entry.library_type == msgbase::AREA_SQUISH) {
      FixtureMessage m = squish_message(n, true, 60 + n);
      m.subject = "Tossed " + std::to_string(n);
      m.id = toss_squish(path, m);
      squish->push_back(m);
    } else {
      JamFixtureMessage m = jam_message(n, true);
      m.subfields[2].data = "Tossed " + std::to_string(n);
      toss_jam(path, m);
      jam->push_back(m);
    }
  }
}

// The base of a case after a run interrupted at `stop`, and three messages tossed into it.
struct TossedBase {
  TossedBase(const BaseCase& c, Stop stop) {
    write_base(dir.path(), c, &squish, &jam);
    interrupted_run(dir.path(), c.entry, true, stop);
    toss_into(dir.path(), c, &squish, &jam);
  }
  TempDir dir;
  std::vector<FixtureMessage> squish;  // the survivors and the tossed ones, in order
  std::vector<JamFixtureMessage> jam;
};

// The JAM base holds exactly `messages`, numbered from 1, byte for byte but for their
// numbers and text offsets.
void expect_jam_packed(const std::string& path, const std::vector<JamFixtureMessage>& messages) {
  const JamReport report = check_jam(path);
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_EQ(report.gaps + report.deleted, 0u);
  ASSERT_EQ(report.messages.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string subfields;
    for (const JamSubfield& subfield : messages[i].subfields) subfields += jam_subfield_bytes(subfield);
    const JamCheckedMessage& found = report.messages[i];
    EXPECT_EQ(found.number, i + 1);
    EXPECT_EQ(found.fixed, jam_fixed_header(messages[i], uint32_t(i + 1), uint32_t(subfields.size()),
                                            get32(found.fixed, 60)))
        << "message " << i + 1;
    EXPECT_EQ(found.subfields, subfields) << "message " << i + 1;
    EXPECT_EQ(found.text, messages[i].text) << "message " << i + 1;
  }
}

std::vector<uint32_t> last_read_of(const BaseCase& c, const std::string& root) {
  if (c.entry.library_type == msgbase::AREA_SQUISH) return read_records32(root + "/" + c.lastread);
  const std::string bytes = read_file(root + "/" + c.lastread);
  std::vector<uint32_t> values;
  for (size_t at = 0; at + 16 <= bytes.size(); at += 16) values.push_back(get32(bytes, at + 8));
  return values;
}

// The journal says "replace" and nothing of the base has changed, but the tosser wrote
// three messages into it: the packed copy lacks them, so it goes, and the area is packed
// afresh with them.
TEST(TossedMail, ABaseWhoseReplacementNeverBeganIsPackedAfreshWithTheMailTossedIntoIt) {
  for (const BaseCase& c : base_cases()) {
    SCOPED_TRACE(c.what);
    TossedBase base(c, Stop::journal_in_effect);
    const TempDir& dir = base.dir;

    const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, std::string(kStartOfConsole) + " Removed the packed copy of " + c.entry.full_path +
                               " that " + c.entry.directory + "tempbase.job records: the area changed after an" +
                               " interrupted run packed it.\n" + c.line + "Done!\n");
    if (c.entry.library_type == msgbase::AREA_SQUISH) {
      expect_squish_packed(dir.file(c.entry.full_path), base.squish);
    } else {
      expect_jam_packed(dir.file(c.entry.full_path), base.jam);
    }
    EXPECT_EQ(last_read_of(c, dir.path()), kPointersPacked);
    EXPECT_EQ(leftovers_below(dir.path()), std::vector<std::string>{});
  }
}

// The renumbered lastread file took the old one's place, then the kill; the tosser wrote
// into the base. The pointers fit the packed copy alone, which lacks the new mail: neither
// finished nor packed afresh (that would renumber them a second time), the area is left
// as it is.
TEST(TossedMail, ABaseWhoseRenumberedLastreadIsInPlaceIsLeftAsItIs) {
  for (const BaseCase& c : base_cases()) {
    SCOPED_TRACE(c.what);
    TossedBase base(c, Stop::lastread_placed);
    const TempDir& dir = base.dir;
    const Tree before = snapshot(dir.path());

    const WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, 0);
    const std::string data = c.entry.full_path + (c.entry.library_type == msgbase::AREA_SQUISH ? ".sqd" : ".jhr");
    EXPECT_EQ(run.console, std::string(kStartOfConsole) + " " + c.entry.directory +
                               "tempbase.job records the interrupted replacement of " + c.entry.full_path + ", but " +
                               data + " is not as it left it; area left unpacked: look at the area and at " +
                               c.entry.directory + "tempbase.\nDone!\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace zavik::testing
