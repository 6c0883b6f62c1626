// PackState: the working state of one area's packing pass, shared by its steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arealist/area_list.h"
#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "pack/cutoff.h"
#include "pack/pack_area.h"
#include "pack/read_rules.h"

namespace zavik::pack {

struct PackState {
  PackState(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, const PackSettings& settings,
            PackChannels& channels, MessageBuffers& buffers, KillList& kills, PackCounts& counts)
      : entry(entry), files(files), settings(settings), channels(channels), buffers(buffers), kills(kills),
        counts(counts) {}

  const arealist::AreaEntry& entry;
  const msgbase::AreaFiles& files;  // the area's and its packed copy's, as the run found them
  const PackSettings& settings;
  PackChannels& channels;
  MessageBuffers& buffers;
  KillList& kills;
  PackCounts& counts;

  CutoffStamp cutoff;
  // Exactly what is open at any moment; a fatal outcome takes all of it.
  msgbase::AreaHandle source_area;
  msgbase::AreaHandle temp_area;
  msgbase::MessageHandle source_message;
  msgbase::MessageHandle new_message;
  msgbase::MessageHeader header;  // the header of the message under way, copied unchanged
  std::string fatal_message;      // set when a step ends the run
  bool stopped = false;           // the message loops ended early at a stop signal
  bool temp_base_created = false;
  bool copy_unwritten = false;  // the fatal step was a write of the packed copy
  bool in_place = false;               // survivors are kept where they are, not copied
  bool links_at_close = false;         // copies whose links the new base renumbers itself
  std::vector<KeptLinks> kept_links;  // in place: the survivors that carry a link
  uint32_t survivors = 0;             // the messages the walk kept
  // Their control information and text in all (not counted in a folder area, where a
  // text's length costs a call of its own).
  uint64_t survivor_control_bytes = 0;
  uint64_t survivor_text_bytes = 0;
};

// The message whose header is in state.header is young enough to be kept; always, in an
// area without an age limit.
inline bool passes_age_test(const PackState& state) {
  return !state.entry.age_limit || arrived_after_cutoff(state.header, state.cutoff);
}

// What the area's age test and read rules make of the message whose header is in
// state.header.
inline Verdict verdict_on(const PackState& state) {
  const arealist::AreaEntry& entry = state.entry;
  const bool read = (entry.kill_read || entry.keep_unread) && is_read(state.header);
  return judge(entry.kill_read, entry.keep_unread, read, passes_age_test(state));
}

// The first number the pass visits: 2 in a folder area under "-usehw", whose 1.msg holds
// the high-water mark and is no message, else 1. The packed copy numbers from it too.
inline uint32_t first_message_number(const arealist::AreaEntry& entry, const PackSettings& settings) {
  return msgbase::is_folder_type(entry.library_type) && settings.use_highwater_msg ? 2 : 1;
}

// Walks the source's messages from the first number to the highest, with the progress
// counter, reading each header: the survivors are counted (and, in place, listed with
// their links), the rest listed in the KillList. False when the run has to end
// (fatal_message set) or a stop signal came (stopped set).
bool walk_messages(PackState& state);

// Copies the survivors that walk_messages chose into the temporary base, with their reply
// links renumbered where the header carries them. False as walk_messages.
bool copy_survivors(PackState& state);


// Whether the folder area can be packed in place: on the file system of its directory,
// with no high-water message, and nothing under the packed copy's name.
bool can_pack_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                       const PackSettings& settings);

// How many of the messages from `first` to `last` that the count limit may drop (those
// judged `counted`) it drops, the lowest-numbered first: as many as the messages kept
// exceed entry.max_messages, at most all of those it may drop. Reads the headers alone.
uint32_t survivors_to_drop(PackState& state, uint32_t first, uint32_t last);

// Copies the open source message, whose header is in state.header, into a new message of
// the temporary base. False when the run has to end (fatal_message set).
bool copy_message(PackState& state, uint32_t number);

}  // namespace zavik::pack
