// The finishing steps of a packed area: the whole-or-nothing check, the renumbering of
// the lastread pointers, and putting the packed copy ("tempbase") in the area's place,
// or throwing it away when the area has to stay as it was. A journal beside the packed
// copy ("tempbase.job") lets the next run finish a replacement that a kill interrupted.
//
// The driver's order for each area:
//   begin_pass        -> (leave_area: next area; fatal: the run ends with its message)
//   the packing pass  -> (passed over or stopped before a packed copy: end_pass;
//                         stopped after: discard_temp_base)
//   check_replaceable -> (not ok: discard_temp_base)
//   renumber_lastread -> (failed: discard_temp_base)
//   replace_base      -> (disk_full: the run ends with "\n panic: disk full?\n")
//
// A run over many areas shares the flushes of several: replace_base is then split into
// stage_replacement, for each area in turn, and ReplacementBatch::commit for the batch
// (batch.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arealist/area_list.h"
#include "finish/journal.h"
#include "msgbase/base_files.h"
#include "pack/kept_links.h"
#include "pack/kill_list.h"
#include "platform/file_ops.h"
#include "platform/text_out.h"

namespace zavik::finish {

// The new value of a lastread pointer: `value` less the number of dropped messages at or
// below it. A 16-bit pointer is passed zero-extended.
uint32_t renumber_pointer(const pack::KillList& kills, uint32_t value);

// Whether every file that the replacement deletes or overwrites can be: a regular file
// (not a link or a folder) with the owner's write bit. Squish: the area's .sqd, and its
// .sqi and .sql when they exist. Folder area: the folder itself (writable), its N.msg
// files, "lastread" and "lastread.tmp", and no other file in the way of a file of the
// packed copy. The packed copy itself must be complete. Nothing is changed.
struct ReplaceCheck {
  bool ok = true;
  std::string blocking_path;  // empty when ok
  std::string reason;         // a few words, e.g. "read-only"; empty when ok
};
ReplaceCheck check_replaceable(const arealist::AreaEntry& entry);
// The same with the area's files as the run looked them up (pack::files_of); so are the
// other overloads with `files` below.
ReplaceCheck check_replaceable(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files);
// The same for a folder area packed in place, which has no packed copy: the folder, its
// message files, "lastread" and "lastread.tmp".
ReplaceCheck check_in_place(const arealist::AreaEntry& entry);
ReplaceCheck check_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files);
// What a check found of the entries of a folder's listing (files.area.folder_names()), in
// the listing's order: the stamp of each message file it looked at, no stamp for the rest.
using FolderStamps = std::vector<platform::FileStamp>;
// The same, keeping what it found of each message file for the plan (stage_in_place, with
// the same `files`).
ReplaceCheck check_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, FolderStamps* stamps);

// The same for an area as it stands before its pass, with no packed copy: what a dry run
// checks. A folder area as check_in_place, another as check_replaceable without its
// packed copy.
ReplaceCheck check_area_alone(const arealist::AreaEntry& entry);

// The console line for an area that the check refused.
std::string left_unpacked_text(const arealist::AreaEntry& entry, const ReplaceCheck& check);

// An area whose pass found that a pack would change nothing (no packed copy was made): it
// stays exactly as it is, but the check that a replacement makes first is made, so that an
// area it refuses gets the same line as after a pack (check_in_place for a folder that
// would be packed in place, else check_replaceable without a packed copy).
// `files_writable`: the pass found each listed message file a regular file that its owner
// may write, which the check then takes from it instead of looking again.
void leave_unchanged(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, bool in_place,
                     platform::TextOut& console, bool files_writable = false);

// Before the pass of an area. When a journal in the area's directory records:
//  - the pass of an area of this directory: that area is untouched; its unfinished
//    packed copy goes, with " Removed the unfinished packed copy of %s, left by an
//    interrupted run.\n";
//  - the replacement of this area: it is finished from the recorded phase, with
//    " Finished the interrupted replacement of %s.\n"; the area is then packed as usual;
//  - the replacement of another area: it is left alone, and so is this area (a line
//    says why; `leave_area`);
//  - something unreadable, or a replacement that cannot be finished: `fatal`, with the
//    line that ends the run; nothing more is deleted.
// A journal file out of effect (tempbase.job.tmp) without a journal beside it was left by a
// pass that did not finish: what stands under that slot's packed copy names goes, with
// " Removed the unfinished packed copy %s, left by an interrupted run.\n" (its path).
// Then the slot of the area's packed copy is marked for its pass.
struct BeginResult {
  enum Kind { ready, leave_area, fatal } kind = ready;
  std::string fatal_message;  // for `fatal`
};
BeginResult begin_pass(const arealist::AreaEntry& entry, platform::TextOut& console);

// begin_pass in three steps, for a run that visits a directory more than once:
//  - settle_directory, at the first area of a directory in the run: every slot's journal
//    that an interrupted run left there is read; the unfinished packed copies of passes
//    go (with their line), replacements are kept in `left` to be finished when their
//    area comes;
//  - settle_area, for every area of the directory: a replacement of this area in `left`
//    is finished (and leaves `left`); while `left` holds another area's, this one is
//    left alone (`leave_area`, with the line);
//  - then the slot of the area's packed copy is marked (mark_slot, journal.h): an
//    interrupted pass leaves the mark beside its packed copy, which the next run then
//    removes. begin_pass does all three for one area.
struct Leftovers {
  std::vector<std::pair<unsigned, Journal>> replacements;  // slot, journal
};
BeginResult settle_directory(const arealist::AreaEntry& entry, Leftovers* left, platform::TextOut& console);
BeginResult settle_area(const arealist::AreaEntry& entry, Leftovers* left, platform::TextOut& console);
// Marks the slot for the area's pass when its base is there and every name of the slot
// is free (or the slot's file is this run's own already); true when the mark is there.
bool mark_pass(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files);

// The pass ended without a packed copy to put in place: its record in the journal goes.
void end_pass(const arealist::AreaEntry& entry);

// Removes the temporary base and the temporary lastread file, and the journal's record of
// the pass; the area stays as it was. While the journal records this area's replacement
// nothing is removed: the packed copy may then be the only one.
void discard_temp_base(const arealist::AreaEntry& entry);
void discard_temp_base(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files);

// Rewrites the area's lastread file by the kill list into its temporary file, with the
// old file's permission bits (and owner and group where allowed), flushed to the disk;
// replace_base puts it in place. `failed`: the old file is kept, the temporary one
// removed, a line printed; the area must be left unpacked. Without a lastread file a
// stale temporary one is removed.
enum class LastreadResult { renumbered, no_lastread, failed };
LastreadResult renumber_lastread(const arealist::AreaEntry& entry, const pack::KillList& kills,
                                 platform::TextOut& console);
LastreadResult renumber_lastread(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                 const pack::KillList& kills, platform::TextOut& console);

// Puts the packed copy and the renumbered lastread file in the area's place: every file
// is made safe on the disk, the journal records the replacement, the files are moved in,
// the journal goes. `disk_full`: a file could not be moved or made safe; a line saying
// what failed has been printed and the run must end. The files of the packed copy that
// were not yet moved are still in the temporary base, and when the journal was written
// the next run finishes the replacement. `left_unpacked`: the new lastread file could not
// take the old one's place; the lines are printed, the packed copy is gone and the area
// is as it was.
enum class ReplaceResult { replaced, disk_full, left_unpacked };
ReplaceResult replace_base(const arealist::AreaEntry& entry, platform::TextOut& console);

// A packed area whose replacement is ready: what ReplacementBatch::commit needs to make
// it durable and carry it out.
struct StagedReplacement {
  arealist::AreaEntry entry;
  msgbase::AreaFiles files;  // as the run looked them up for the pass
  enum Kind { in_files, folder_copy, in_place } kind = in_files;  // in_files: a base kept in files (Squish, JAM)
  // The journal that records the replacement: its files as they stand, and for in_place
  // the whole plan.
  Journal journal;
};

// The first half of replace_base: the packed copy's files get the old files' attributes
// and the journal that will record the replacement is written under its temporary name;
// nothing is flushed, nothing of the area changes. `disk_full`: a line says what failed,
// the packed copy is gone, and the run must end.
ReplaceResult stage_replacement(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                StagedReplacement* staged, platform::TextOut& console);

}  // namespace zavik::finish
