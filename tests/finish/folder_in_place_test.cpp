// A folder area packed in place: the plan that the journal records, its replacement, and
// the next run after a kill between any two of its steps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "finish/area_files.h"
#include "finish/batch.h"
#include "finish/folder_in_place.h"
#include "finish/journal.h"
#include "finish_fixture.h"
#include "platform/file_ops.h"
#include "support/msg_fixture.h"
#include "support/temp_dir.h"

namespace zavik::finish {
namespace {

using testing::Snapshot;
using testing::TempDir;

PlanStep remove(const std::string& name) { return {PlanStep::remove, name, "", 0, 0, 0}; }
PlanStep rename(const std::string& name, const std::string& to) { return {PlanStep::rename, name, to, 0, 0, 0}; }
PlanStep replace(const std::string& name, const std::string& to) { return {PlanStep::replace, name, to, 0, 0, 0}; }
PlanStep links(const std::string& name, uint16_t reply_to, uint16_t attributes, uint16_t next_reply) {
  return {PlanStep::links, name, "", reply_to, attributes, next_reply};
}

// The steps without the numbers of the files they name and the links as they were, which
// the tests below check by carrying plans out.
std::vector<PlanStep> without_numbers(std::vector<PlanStep> plan) {
  for (PlanStep& step : plan) {
    step.file = step.to_file = {};
    step.old_reply_to = step.old_next_reply = 0;
  }
  return plan;
}

// A message file whose bytes say which one it is, with its two link words.
std::string message(int number, uint16_t reply_to = 0, uint16_t next_reply = 0) {
  testing::FixtureMsgFile m;
  m.reply_to = reply_to;
  m.next_reply = next_reply;
  m.attributes = 0x0100;
  m.text = "message " + std::to_string(number) + "\r";
  return testing::msg_file_bytes(m);
}

// Messages 1 to 8 of "net" and a file that is no message. 1, 3, 4 and 6 are dropped:
// 2, 5, 7, 8 become 1, 2, 3, 4, so 5 takes the name that 2 left, and 2, 7 and 8 the names
// of dropped ones.
struct Area {
  TempDir dir;
  arealist::AreaEntry entry;
  pack::KillList kills = testing::kills_of({1, 3, 4, 6});
  std::vector<pack::KeptLinks> kept = {{5, 2, 0x0100, 7}, {7, 6, 0x0100, 0}, {8, 7, 0x0100, 0}};

  Area() : entry(testing::folder_entry(dir.path(), "net")) {
    ::mkdir(dir.file("net").c_str(), 0755);
    for (int n = 1; n <= 8; ++n) {
      uint16_t reply = 0, next = 0;
      for (const pack::KeptLinks& k : kept) {
        if (k.number == uint32_t(n)) reply = k.reply_to, next = k.next_reply;
      }
      testing::write_file(dir.file("net/" + std::to_string(n) + ".msg"), message(n, reply, next));
    }
    testing::write_file(dir.file("net/notes.txt"), "no message");
  }

  std::vector<PlanStep> plan() const {
    std::vector<PlanStep> steps;
    EXPECT_TRUE(plan_in_place(entry, kills, 8, kept, &steps).is_ok());
    return steps;
  }

  // The journal that the replacement writes, with the plan.
  Journal journal() const {
    Journal journal = journal_of(entry, JournalPhase::in_place);
    EXPECT_TRUE(plan_in_place(entry, area_files(entry), kills, 8, kept, &journal.plan, &journal.held).is_ok());
    journal.packed_files = journal.plan.size();
    return journal;
  }

  // The area as a whole replacement leaves it.
  Snapshot packed() const {
    Snapshot expected;
    expected["1.msg"] = {'f', 0644, message(2)};
    expected["2.msg"] = {'f', 0644, message(5, 1, 3)};
    expected["3.msg"] = {'f', 0644, message(7)};
    expected["4.msg"] = {'f', 0644, message(8, 3, 0)};
    expected["notes.txt"] = {'f', 0644, "no message"};
    return expected;
  }
};

TEST(FolderInPlace, PlanRemovesRenamesInOrderAndRewritesChangedLinks) {
  Area area;
  // A dropped file that a survivor lands on goes by the rename over it; 6 is deleted.
  const std::vector<PlanStep> expected = {
      replace("2.msg", "1.msg"), rename("5.msg", "2.msg"),  remove("6.msg"),
      replace("7.msg", "3.msg"), replace("8.msg", "4.msg"),
      // 5 replied to 2 (now 1), next reply 7 (now 3); 7 replied to 6, which is gone;
      // 8 replied to 7 (now 3).
      links("2.msg", 1, 0x0100, 3),  links("3.msg", 0, 0x0100, 0), links("4.msg", 3, 0x0100, 0),
  };
  EXPECT_EQ(without_numbers(area.plan()), expected);
  // The stamps the check before the replacement found are the plan's own.
  const msgbase::AreaFiles files = area_files(area.entry);
  FolderStamps checked;
  ASSERT_TRUE(check_in_place(area.entry, files, &checked).ok);
  EXPECT_EQ(std::count_if(checked.begin(), checked.end(), [](const auto& stamp) { return stamp.present; }), 8);
  std::vector<PlanStep> steps;
  ASSERT_TRUE(plan_in_place(area.entry, files, area.kills, 8, area.kept, &steps, nullptr, &checked).is_ok());
  EXPECT_EQ(steps, area.plan());
}

// A survivor renamed onto the name of a dropped message replaces that file; a dropped
// file spelt otherwise is another name on this file system, so it is deleted first.
TEST(FolderInPlace, RenameReplacesOnlyADroppedFileOfTheSameName) {
  struct Case {
    const char* what;
    const char* dropped;
    std::vector<PlanStep> expected;
  };
  const Case cases[] = {
      {"the same spelling", "2.msg", {replace("3.msg", "2.msg")}},
      {"upper case", "2.MSG", {remove("2.MSG"), rename("3.msg", "2.msg")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const arealist::AreaEntry entry = testing::folder_entry(dir.path(), "net");
    ::mkdir(dir.file("net").c_str(), 0755);
    testing::write_file(dir.file("net/1.msg"), message(1));
    testing::write_file(dir.file(std::string("net/") + c.dropped), message(2));
    testing::write_file(dir.file("net/3.msg"), message(3));
    const pack::KillList kills = testing::kills_of({2});
    std::vector<PlanStep> steps;
    ASSERT_TRUE(plan_in_place(entry, kills, 3, {}, &steps).is_ok());
    EXPECT_EQ(without_numbers(steps), c.expected);

    platform::StringOut console;
    ASSERT_EQ(replace_in_place(entry, kills, 3, {}, console), ReplaceResult::replaced);
    Snapshot expected;
    expected["1.msg"] = {'f', 0644, message(1)};
    expected["2.msg"] = {'f', 0644, message(3)};
    EXPECT_EQ(testing::snapshot(dir.file("net")), expected);
  }
}

TEST(FolderInPlace, PlanRefusesAFolderThatChangedSinceThePass) {
  struct Case {
    const char* what;
    const char* remove;
    const char* add;
  };
  const Case cases[] = {
      {"a survivor is gone", "net/5.msg", nullptr},
      {"a message above the highest appeared", nullptr, "net/9.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    if (c.remove != nullptr) {
      ASSERT_EQ(::unlink(area.dir.file(c.remove).c_str()), 0);
    }
    if (c.add != nullptr) testing::write_file(area.dir.file(c.add), message(9));
    std::vector<PlanStep> steps;
    EXPECT_FALSE(plan_in_place(area.entry, area.kills, 8, area.kept, &steps).is_ok());
  }
}

TEST(FolderInPlace, ReplacementLeavesThePackedAreaAndNoJournal) {
  Area area;
  testing::write_file(area.dir.file("net/lastread"), testing::records16({0, 2, 5, 8}));
  platform::StringOut console;
  ASSERT_EQ(renumber_lastread(area.entry, area.kills, console), LastreadResult::renumbered);
  ASSERT_EQ(replace_in_place(area.entry, area.kills, 8, area.kept, console), ReplaceResult::replaced);
  Snapshot expected = area.packed();
  expected["lastread"] = {'f', 0644, testing::records16({0, 1, 2, 4})};
  EXPECT_EQ(testing::snapshot(area.dir.file("net")), expected);
  EXPECT_FALSE(platform::path_exists(journal_path(area.entry)));
  EXPECT_EQ(console.text(), "");
}

// Does the first `count` steps of the plan by hand, as a run killed after them did.
void do_steps_by_hand(const Area& area, const std::vector<PlanStep>& plan, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const PlanStep& step = plan[i];
    const std::string path = area.dir.file("net/" + step.name);
    if (step.kind == PlanStep::remove) {
      ASSERT_EQ(::unlink(path.c_str()), 0) << path;
    }
    if (step.moves()) {
      ASSERT_EQ(::rename(path.c_str(), area.dir.file("net/" + step.to).c_str()), 0);
    }
    if (step.kind == PlanStep::links) {
      std::string bytes = testing::read_file(path);
      bytes[184] = char(step.reply_to & 0xFF);
      bytes[185] = char(step.reply_to >> 8);
      bytes[188] = char(step.next_reply & 0xFF);
      bytes[189] = char(step.next_reply >> 8);
      testing::write_file(path, bytes);
    }
  }
}

// A run killed after any number of the plan's steps (a next run killed part way leaves
// the same, a longer prefix done): the run after it finishes the area exactly as one
// run would have, from the journal as it reads it back.
TEST(FolderInPlace, NextRunFinishesAfterAKillBetweenAnyTwoSteps) {
  const size_t steps = Area().plan().size();
  for (size_t done = 0; done <= steps; ++done) {
    SCOPED_TRACE(::testing::Message() << "killed after " << done << " steps");
    Area area;
    Journal journal = area.journal();
    ASSERT_TRUE(write_journal(journal_path(area.entry), journal, false).is_ok());
    do_steps_by_hand(area, journal.plan, done);

    Journal read;
    std::string why;
    ASSERT_EQ(read_journal(journal_path(area.entry), &read, &why), JournalRead::found) << why;
    EXPECT_EQ(read.plan, journal.plan);
    ASSERT_TRUE(resume_in_place(area.entry, read).is_ok());
    EXPECT_EQ(testing::snapshot(area.dir.file("net")), area.packed());
    EXPECT_FALSE(platform::path_exists(journal_path(area.entry)));
  }
}

TEST(FolderInPlace, NextRunStopsWhereTheFolderIsNotWhatThePlanLeft) {
  struct Case {
    const char* what;
    size_t steps_done;
    const char* then_removed;
  };
  const Case cases[] = {
      {"a renamed survivor is gone", 2, "net/1.msg"},
      {"a file still to be renamed is gone", 1, "net/7.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    Journal journal = area.journal();
    do_steps_by_hand(area, journal.plan, c.steps_done);
    ASSERT_EQ(::unlink(area.dir.file(c.then_removed).c_str()), 0);
    const Snapshot before = testing::snapshot(area.dir.file("net"));
    EXPECT_FALSE(resume_in_place(area.entry, journal).is_ok());
    EXPECT_EQ(testing::snapshot(area.dir.file("net")), before);
  }
}

// Many folders packed in place in one batch, carried out by workers beside the run's
// thread or by that thread alone: every folder ends as its replacement alone leaves it.
// When a step of one folder fails, the run says so for that folder, as it would carrying
// the folders out one after the other; the folders before it are packed and their
// journals gone, and every folder from it on keeps its journal, which the next run
// finishes.
struct Batch {
  std::vector<std::unique_ptr<Area>> areas;
  ReplacementBatch batch;

  Batch(unsigned workers, size_t count) {
    batch.set_carry_workers(workers);
    for (size_t i = 0; i < count; ++i) {
      areas.push_back(std::make_unique<Area>());
      Area& area = *areas.back();
      testing::write_file(area.dir.file("net/lastread"), testing::records16({0, 2, 5, 8}));
      platform::StringOut quiet;
      EXPECT_EQ(renumber_lastread(area.entry, area.kills, quiet), LastreadResult::renumbered);
      StagedReplacement staged;
      EXPECT_EQ(stage_in_place(area.entry, area_files(area.entry), area.kills, 8, area.kept, &staged, quiet),
                ReplaceResult::replaced);
      // As the driver adds an area: with the ids of its directory and its folder.
      platform::FileId directory, folder;
      EXPECT_TRUE(platform::file_id(area.entry.directory, &directory));
      EXPECT_TRUE(platform::file_id(area.entry.full_path, &folder));
      batch.add(std::move(staged), directory, folder);
    }
  }
  static platform::FileId id_of(const std::string& path) {
    platform::FileId id;
    EXPECT_TRUE(platform::file_id(path, &id));
    return id;
  }
  Snapshot packed(const Area& area) const {
    Snapshot expected = area.packed();
    expected["lastread"] = {'f', 0644, testing::records16({0, 1, 2, 4})};
    return expected;
  }
};

TEST(FolderInPlace, ManyFoldersCarriedOutAtOnceEndAsEachAlone) {
  for (const unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    Batch night(workers, 24);
    platform::StringOut console;
    ASSERT_EQ(night.batch.commit(console), ReplaceResult::replaced);
    EXPECT_EQ(console.text(), "");
    for (const auto& area : night.areas) {
      EXPECT_EQ(testing::snapshot(area->dir.file("net")), night.packed(*area));
      EXPECT_FALSE(platform::path_exists(journal_path(area->entry)));
    }
  }
}

TEST(FolderInPlace, AFailedStepStopsTheBatchAtItsFolder) {
  constexpr size_t kFailing = 5;
  for (const unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    Batch night(workers, 16);
    Area& failing = *night.areas[kFailing];
    // A file its plan renames went after the plan was made.
    ASSERT_EQ(::unlink(failing.dir.file("net/8.msg").c_str()), 0);
    platform::StringOut console;
    EXPECT_EQ(night.batch.commit(console), ReplaceResult::disk_full);
    // What it says, as it says it carrying the folders out one after the other.
    const std::string net = failing.dir.file("net");
    std::string expected = "\n Replacing ";
    expected += net + "/ stopped: rename " + net + "/8.msg to " + net + "/4.msg: No such file or directory.\n";
    EXPECT_EQ(console.text(), expected);
    for (size_t i = 0; i < night.areas.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "area " << i);
      const Area& area = *night.areas[i];
      EXPECT_EQ(platform::path_exists(journal_path(area.entry)), i >= kFailing);
      if (i < kFailing) {
        EXPECT_EQ(testing::snapshot(area.dir.file("net")), night.packed(area));
      }
      if (i <= kFailing) continue;
      Journal read;
      std::string why;
      ASSERT_EQ(read_journal(journal_path(area.entry), &read, &why), JournalRead::found) << why;
      ASSERT_TRUE(resume_in_place(area.entry, read).is_ok());
      EXPECT_EQ(testing::snapshot(area.dir.file("net")), night.packed(area));
    }
  }
}

// A commit that leaves its last flush running beside the next passes: the folders are
// packed, but their journals stay in effect, and their bases and slots stay taken, until
// the next commit has seen that flush done (a commit with areas of its own or none).
TEST(FolderInPlace, ALastFlushLeftRunningKeepsTheJournalsUntilTheNextCommit) {
  for (const unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    Batch night(workers, 6);
    // Every folder packed; with `kept`, its journal in effect, its base held, and the next
    // area of its directory given the slot after.
    const auto expect_packed = [&night](bool kept) {
      EXPECT_EQ(night.batch.empty(), !kept);
      for (const auto& area : night.areas) {
        EXPECT_EQ(testing::snapshot(area->dir.file("net")), night.packed(*area));
        EXPECT_EQ(platform::path_exists(journal_path(area->entry)), kept);
        EXPECT_EQ(night.batch.holds(Batch::id_of(area->entry.full_path)), kept);
        EXPECT_EQ(night.batch.free_slot(Batch::id_of(area->entry.directory)), kept ? 1u : 0u);
      }
    };
    platform::StringOut console;
    ASSERT_EQ(night.batch.commit_leaving_last_flush(console), ReplaceResult::replaced);
    expect_packed(true);
    ASSERT_EQ(night.batch.commit(console), ReplaceResult::replaced);
    expect_packed(false);
    EXPECT_EQ(console.text(), "");
    EXPECT_TRUE(night.batch.clean_up().is_ok());
  }
}

}  // namespace
}  // namespace zavik::finish
