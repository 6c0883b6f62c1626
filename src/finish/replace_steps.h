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

// The packed copy's files and the new lastread file take the places of the area's.
ReplaceResult replace_base_files(const arealist::AreaEntry& entry, platform::TextOut& console);

// The area folder's message files give way to the temporary folder's files.
ReplaceResult swap_folder(const arealist::AreaEntry& entry, platform::TextOut& console);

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
bool put_lastread_in_place(const arealist::AreaEntry& entry, platform::TextOut& console);

// Reports why the replacement of the area stopped; the run then ends.
ReplaceResult stop_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                             platform::TextOut& console);
// The same, for a stop before anything of the area has changed: the packed copy goes too,
// so that it does not stop the next run.
ReplaceResult stop_before_replacing(const arealist::AreaEntry& entry, const platform::Status& why,
                                    platform::TextOut& console);

}  // namespace zavik::finish
