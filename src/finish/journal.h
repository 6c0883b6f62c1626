// The replacement journal "tempbase.job" (for the packed copy of slot N "tempbaseN.job"):
// a few text lines beside the packed copy that say which area it belongs to and how far
// its replacement got, so that a run that was killed or lost power is finished by the next
// one. It is always written to its temporary name ("tempbase.job.tmp") first, made safe on
// the disk, and renamed into place, so that it is read whole or not at all; the one
// exception is a pass's record, written without the flush by earlier versions and when a
// replacement steps back to its pass (an empty journal is such a record whose bytes were
// lost).
//
// Phases:
//   pass     the area is untouched; "tempbase" is an unfinished packed copy of it.
//   replace  a base kept in files: every file of the packed copy is ready; each one still
//            under its temporary name is renamed into the area's place.
//   purge    folder: the packed copy is complete on the disk; the area's message files go.
//   move     folder: the area holds no old message; the packed files are moved in.
//   inplace  folder packed in place: the lines after the first five are the whole plan,
//            in order; each step is done unless it is done already (see folder_in_place).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arealist/area_list.h"
#include "msgbase/msgbase.h"
#include "platform/file_ops.h"
#include "platform/status.h"

namespace zavik::finish {

enum class JournalPhase { pass, replace, purge, move, in_place };

// A file's stamp in a journal's line, and back: "-" when there is no file, else
// DEVICE:INODE:SIZE:SECONDS.NANOSECONDS.
std::string stamp_word(const platform::FileStamp& stamp);
bool parse_stamp(std::string_view word, platform::FileStamp* stamp);

// One step of a folder area packed in place, on message file names of the area folder:
// "remove NAME", "rename NAME TO" (onto a free name), "replace NAME TO" (over the file of
// a dropped message, which goes with it), "links NAME REPLY ATTRIBUTES NEXT" (the three
// words from byte 184 of the header, written as they stand). Each records the file it is
// meant for as it stood (`file`; a replace also the file it replaces), and a links step
// the two links it changes as they were, so that the next run carries out a step only on
// the very file the plan was made for.
struct PlanStep {
  enum Kind { remove, rename, replace, links } kind = remove;
  std::string name;
  std::string to;  // rename, replace
  uint16_t reply_to = 0;
  uint16_t attributes = 0;
  uint16_t next_reply = 0;
  platform::FileStamp file = {};     // the file of `name` (none in journals of earlier versions)
  platform::FileStamp to_file = {};  // replace: the file of `to`
  uint16_t old_reply_to = 0;    // links: as the message had them
  uint16_t old_next_reply = 0;
  bool moves() const { return kind == rename || kind == replace; }
  bool operator==(const PlanStep&) const = default;
};

// A file that a replacement changes, as it stood when the journal was written: the area's
// file that goes (`old_file`) and the one that takes its place (`new_file`); either may be
// absent. `name` is, for a base kept in files, the file's role ("lastread", "data", "text",
// "index"), and for a folder area the file's name in the area folder.
struct RecordedFile {
  std::string name;
  platform::FileStamp old_file;
  platform::FileStamp new_file;
  bool operator==(const RecordedFile&) const = default;
};

struct Journal {
  std::string area;  // the area's full_path
  uint16_t area_type = msgbase::AREA_SQUISH;  // the library's type of the area
  JournalPhase phase = JournalPhase::pass;
  uint64_t packed_files = 0;  // folder, purge and move: the files of the packed copy;
                              // inplace: the steps of the plan
  std::vector<PlanStep> plan;  // inplace
  // Whether it records what it changes (`files`, `held`, the plan's file numbers); the
  // journals of earlier versions do not.
  bool stamped = false;
  std::vector<RecordedFile> files;
  uint64_t held = 0;  // inplace: the message files the folder held
};

// The packed copy's path + ".job": directory + "tempbase.job" (for slot N "tempbaseN.job").
std::string journal_path(const arealist::AreaEntry& entry);
// Where a journal is written before it is renamed into place: path + ".tmp". A journal
// there is never in effect.
std::string pending_journal_path(const std::string& path);

// The journal of `entry` at `phase`.
Journal journal_of(const arealist::AreaEntry& entry, JournalPhase phase, uint64_t packed_files = 0);

// Whether the journal is the one of this area (same path, same kind).
bool names_area(const Journal& journal, const arealist::AreaEntry& entry);

// The entry of the journal's area, which lies in the directory of `neighbour`.
arealist::AreaEntry journal_area(const Journal& journal, const arealist::AreaEntry& neighbour);

enum class JournalRead { found, missing, damaged };
// `why` says what is wrong with a damaged one (or why it could not be read).
JournalRead read_journal(const std::string& path, Journal* journal, std::string* why);

// The line that ends a run at a journal that cannot be read; `why` as read_journal gave it.
std::string unreadable_journal_text(const std::string& path, const std::string& why);

// Writes the journal under its temporary name and renames it into place. `durable`: the
// file and then its folder are flushed to the disk before this returns.
platform::Status write_journal(const std::string& path, const Journal& journal, bool durable);

// The journal of a slot whose flushes are shared with other areas' lives under its
// temporary name while it is not in effect, and that name serves every area of the slot in
// a run:
//  - mark_slot, before the pass: the file is there (empty when it is new), so that a run
//    stopped during the pass leaves it beside the unfinished packed copy, which the next
//    run may then remove (see settle_directory);
//  - write_pending_journal: the journal written there, not flushed (over the slot's file of
//    an earlier area, whose going out of effect must be on the disk by then);
//  - bring_journal_into_effect, once it is on the disk: renamed into place;
//  - retire_journal, when the replacement is done and on the disk: renamed back, out of
//    effect, for the slot's next area;
//  - at the end of the run remove_own_file of pending_journal_path.
platform::Status mark_slot(const std::string& path);
platform::Status write_pending_journal(const std::string& path, const Journal& journal);
platform::Status bring_journal_into_effect(const std::string& path);
platform::Status retire_journal(const std::string& path);

// Removes the journal. A removal lost in a crash only makes the next run redo steps that
// are done, which changes nothing; so it is not flushed.
platform::Status remove_journal(const std::string& path);

}  // namespace zavik::finish
