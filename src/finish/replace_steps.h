// The two kinds of base replacement behind replace_base, and the steps they share with
// the finishing of an interrupted replacement.
#pragma once

#include <string>
#include <vector>

#include "arealist/area_list.h"
#include "finish/finish.h"
#include "finish/journal.h"
#include "platform/status.h"
#include "platform/text_out.h"

namespace zavik::finish {

// stage_replacement for each kind: a base kept in files, and a folder area packed through
// its temporary folder.
ReplaceResult stage_files(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, StagedReplacement* staged,
                          platform::TextOut& console);
ReplaceResult stage_folder_copy(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                StagedReplacement* staged, platform::TextOut& console);

// What a replacement does once its journal is in effect, nothing flushed. A base kept in
// files: the new lastread file and every file of the packed copy still under its
// temporary name are renamed into place. A folder area packed through its temporary folder:
// from the journal's phase on, the new lastread file goes in place, the area's messages that
// the journal records are deleted (with the journal then at "move", flushed), the packed
// files it records moved in.
platform::Status rename_packed_files(const msgbase::AreaFiles& files);
platform::Status move_folder_in(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                                const Journal& journal);
// The temporary folder, emptied by move_folder_in, goes (unless it holds something else).
void remove_packed_folder(const arealist::AreaEntry& entry);

// How an area stands against the journal of its replacement, looked at before anything of
// it is finished (journals of earlier versions, which record no files, are taken as they
// stand):
//  - as_recorded: every file the journal records is where the replacement left it, and
//    nothing else of the area changed: the replacement is finished as recorded;
//  - stale: nothing of the area was replaced yet, but the area has changed since (new
//    mail, another program's change): the packed copy no longer holds all of it, so it
//    goes with the journal, and the area is packed afresh;
//  - finishable: part of it (or all) was replaced, and the area changed besides (new
//    mail beside the packed messages); what is left to do touches only files the journal
//    records, so it is finished and the rest is left as it is;
//  - blocked: what is left would touch a file the journal does not record, or a recorded
//    file is gone: nothing is done, and the area is left as it is.
// `what` names the file that differs (stale, blocked).
struct Standing {
  enum Kind { as_recorded, stale, finishable, blocked } kind = as_recorded;
  std::string what;
};

// What a replacement does once its journal is in effect records its files: a base kept
// in files its lastread file and each file of the packed copy beside the area's.
std::vector<RecordedFile> record_files(const msgbase::AreaFiles& files);

// How the area stands against the journal (see Standing), for each kind.
Standing stand_files(const arealist::AreaEntry& entry, const Journal& journal);
// The same with the area's files as looked up before (their names; what stands there is
// looked at now).
Standing stand_files(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, const Journal& journal);
// The same in the run that staged the replacement, just before it is carried out: its
// packed files are its own, so only the area's are looked at (stale: one changed since).
Standing stand_files_before_replacing(const msgbase::AreaFiles& files, const Journal& journal);
Standing stand_folder(const arealist::AreaEntry& entry, const Journal& journal);

// What is left to do of a journaled replacement, done from the journal's phase; the
// journal goes last. A base kept in files: every file still under its temporary name is
// renamed.
platform::Status put_files_in_place(const arealist::AreaEntry& entry);
platform::Status resume_folder(const arealist::AreaEntry& entry, const Journal& journal);

// Throws away a stale replacement: the files of its packed copy that are as the journal
// records them, then the journal.
void drop_stale(const arealist::AreaEntry& entry, const Journal& journal);

// Renames `from` over `to` when `from` is (still) a regular file.
platform::Status rename_if_there(const std::string& from, const std::string& to);

// The first step after the journal: the renumbered lastread file takes the old one's
// place. When that fails nothing of the area has changed yet: the lines are printed,
// the packed copy goes and the area is left unpacked (false).
bool put_lastread_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                           platform::TextOut& console);

// Reports why the replacement of the area stopped; the run then ends.
ReplaceResult stop_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                             platform::TextOut& console);
// The same, for a stop before anything of the area has changed: the packed copy goes too,
// so that it does not stop the next run.
ReplaceResult stop_before_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                                    platform::TextOut& console);

}  // namespace zavik::finish
