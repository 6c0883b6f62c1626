// The finishing steps of a packed area: the whole-or-nothing check, the renumbering of
// the lastread pointers, and putting the packed copy ("tempbase") in the area's place,
// or throwing it away when the area has to stay as it was.
//
// The driver's order for each packed area:
//   check_replaceable -> (not ok: discard_temp_base)
//   renumber_lastread -> (failed: discard_temp_base)
//   replace_base      -> (disk_full: the run ends with "\n panic: disk full?\n")
#pragma once

#include <cstdint>
#include <string>

#include "arealist/area_list.h"
#include "pack/kill_list.h"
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

// The console line for an area that the check refused.
std::string left_unpacked_text(const arealist::AreaEntry& entry, const ReplaceCheck& check);

// Removes the temporary base and the temporary lastread file; the area stays as it was.
void discard_temp_base(const arealist::AreaEntry& entry);

// Rewrites the area's lastread file by the kill list and puts it in place with the old
// file's permission bits (and owner and group where allowed). A kill at any moment leaves
// the old or the new file under the lastread name. `failed`: the old file is kept, the
// temporary one removed, a line printed; the area must be left unpacked.
enum class LastreadResult { renumbered, no_lastread, failed };
LastreadResult renumber_lastread(const arealist::AreaEntry& entry, const pack::KillList& kills,
                                 platform::TextOut& console);

// Puts the packed copy in the area's place. `disk_full`: a file could not be moved or
// the packed copy could not be made safe on disk; a line saying what failed has been
// printed and the run must end. The files of the packed copy that were not yet moved
// are still in the temporary base.
enum class ReplaceResult { replaced, disk_full };
ReplaceResult replace_base(const arealist::AreaEntry& entry, platform::TextOut& console);

}  // namespace zavik::finish
