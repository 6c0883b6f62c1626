// The two kinds of base replacement behind replace_base, and the steps they share with
// the finishing of an interrupted replacement.
#pragma once

#include <string>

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
// from `phase` on, the new lastread file goes in place, the area's messages are deleted
// (with the journal then at "move", flushed), the packed files moved in.
platform::Status rename_packed_files(const msgbase::AreaFiles& files);
platform::Status move_folder_in(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, JournalPhase phase,
                                uint64_t packed_files);
// The temporary folder, emptied by move_folder_in, goes (unless it holds something else).
void remove_packed_folder(const arealist::AreaEntry& entry);

// What is left to do of a journaled replacement, done from the journal's phase; the
// journal goes last. A base kept in files: every file still under its temporary name is
// renamed.
platform::Status put_files_in_place(const arealist::AreaEntry& entry);
platform::Status resume_folder(const arealist::AreaEntry& entry, const Journal& journal);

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
