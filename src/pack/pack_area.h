// The packing pass of one area: copies the messages that arrived after the cutoff into
// the temporary base "tempbase" beside the area and lists the numbers of the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arealist/area_list.h"
#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "pack/area_opener.h"
#include "pack/kept_links.h"
#include "pack/kill_list.h"
#include "pack/message_buffers.h"
#include "platform/clock.h"
#include "platform/text_out.h"

namespace zavik::pack {

struct PackSettings {
  bool show_progress = true;       // the progress counter, and the form of the count line
  bool use_highwater_msg = false;  // folder areas keep the high-water mark in 1.msg
  // A folder area that can be packed in place is: the pass writes no packed copy, and
  // the replacement renames the survivors' files and deletes the others'.
  bool folders_in_place = false;
  // A dry run: the area is read and judged as in a pass, and nothing is written; no
  // packed copy is made, and the count line says what a pass would kill.
  bool dry_run = false;
};

// Where the pass reports: the console, and the log when one was asked for.
struct PackChannels {
  platform::TextOut& console;
  platform::StampedLog* log = nullptr;
};

// What is open when the pass has to end the run. The driver closes it in the order of
// the members: the new message, the source message, the temporary base, the source area.
struct OpenHandles {
  msgbase::MessageHandle new_message;
  msgbase::MessageHandle source_message;
  msgbase::AreaHandle temp_area;
  msgbase::AreaHandle source_area;
};

struct PackOutcome {
  // stopped: a stop signal came during the message loops; the area is as it was, and
  // `open` and `temp_base_created` are as after a fatal outcome, without a message.
  // unchanged: the area was read and its lines printed as for `packed`, but a pack would
  // write back exactly what it holds (every message kept, numbered as it is, its links and
  // lastread pointers as they are, its files in the form a pack writes): no packed copy
  // was made, and the area needs nothing put in its place.
  enum Kind { packed, passed_over, fatal, stopped, unchanged } kind = passed_over;
  std::string fatal_message;  // the console text of the fatal exit
  OpenHandles open;           // what the fatal exit has to close
  // The pass created the temporary base, or failing to create it left new files under its
  // names. After a fatal exit in the pass the area is untouched, so they can go.
  bool temp_base_created = false;
  // The fatal step was the creation or a write of the packed copy, which a full disk
  // refuses: once other areas' old files are freed, the pass may be made again.
  bool copy_unwritten = false;
  // A folder area packed in place: no packed copy was written; the survivors stay where
  // they are, and those whose header carries a reply link are listed.
  bool in_place = false;
  std::vector<KeptLinks> kept_links;
  // An unchanged folder area: the walk found every message file a regular file that its
  // owner may write, so that leaving the area alone need not look at each again.
  bool files_writable = false;
};

// The figures of the last pass, kept until the next one.
struct PackCounts {
  uint32_t high_at_start = 0;  // the source's high_message when the loop began
  uint32_t copied = 0;         // messages written to the temporary base (kept, in place or in a dry run)
  uint32_t killed = 0;         // messages that existed and were not carried over
  uint32_t gaps = 0;           // numbers that named no message
  // Messages that exist but could not be read (no permission, an I/O error). The area
  // must not be replaced then: its purge would delete them unread.
  uint32_t unreadable = 0;
};

// Packs one area. `run_clock` is the run's clock record, which the log's stamps refresh;
// the cutoff is taken from it as it stands when the pass begins. Afterwards `kills` holds
// every number from the first one visited to `high_at_start` that did not reach the
// temporary base (dropped, unreadable, or a gap), and `counts` the figures of the pass.
PackOutcome pack_area(const arealist::AreaEntry& entry, msgbase::Library& library,
                      const platform::DateTime& run_clock, const PackSettings& settings,
                      PackChannels& channels, MessageBuffers& buffers, KillList& kills,
                      PackCounts& counts);

// The same pass with the areas opened through `opener`.
PackOutcome pack_area(const arealist::AreaEntry& entry, AreaOpener& opener,
                      const platform::DateTime& run_clock, const PackSettings& settings,
                      PackChannels& channels, MessageBuffers& buffers, KillList& kills,
                      PackCounts& counts);

// The most room on the disk that the area's packed copy (and its renumbered lastread file)
// can take: the room its own files take, since a pack only leaves messages out; little
// for a folder area packed in place, which makes no copy.
uint64_t room_for_packed_copy(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                              const PackSettings& settings);

// The area's files and its packed copy's, looked up on the disk now. The run looks them
// up once for each area and hands them to the pass and the finishing steps.
msgbase::AreaFiles files_of(const arealist::AreaEntry& entry);

// The pass of an area whose files are looked up already (`files`, from files_of).
PackOutcome pack_area(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, msgbase::Library& library,
                      const platform::DateTime& run_clock, const PackSettings& settings, PackChannels& channels,
                      MessageBuffers& buffers, KillList& kills, PackCounts& counts);
PackOutcome pack_area(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, AreaOpener& opener,
                      const platform::DateTime& run_clock, const PackSettings& settings, PackChannels& channels,
                      MessageBuffers& buffers, KillList& kills, PackCounts& counts);

}  // namespace zavik::pack
