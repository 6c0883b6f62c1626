// The message loops of the packing pass. The first walks every number from the first to
// the highest, in ascending order, with the progress counter: it reads each header and
// lists the numbers that do not survive. The second copies the survivors with their reply
// links renumbered, now that it is known where every message goes, so that no copy is
// written twice.
#include <cstdio>

#include "msgbase/base_files.h"
#include "msgbase/folder/folder_header.h"
#include "pack/link_map.h"
#include "pack/pack_state.h"
#include "platform/stop_signals.h"

namespace zavik::pack {

namespace {

// A stop signal came: the loop ends before the next message, and the pass with it.
bool stop_here(PackState& state) {
  if (!platform::stop_requested()) return false;
  state.stopped = true;
  return true;
}

// A survivor of a pack in place stays where it is; only its links may change.
void keep_in_place(PackState& state, uint32_t number) {
  const auto& header = state.header.folder_header;
  auto word = [&](size_t at) { return uint16_t(header[at] | header[at + 1] << 8); };
  using namespace msgbase::folder;
  const KeptLinks kept{number, word(kReplyTo), word(kAttributes), word(kNextReply)};
  if (kept.reply_to != 0 || kept.next_reply != 0) state.kept_links.push_back(kept);
  ++state.counts.copied;
}

}  // namespace

bool copy_survivors(PackState& state) {
  const uint32_t first = first_message_number(state.entry, state.settings);
  const uint32_t last = state.counts.high_at_start;
  msgbase::Area& source = *state.source_area;
  const KillList& kills = state.kills;
  const LinkMap links(kills, first, last);
  size_t run = 0;
  for (uint64_t wide = first; wide <= last; ++wide) {
    if (run < kills.run_count() && kills.run(run).first <= wide) {
      wide = kills.run(run++).last;  // not copied
      continue;
    }
    if (stop_here(state)) return false;
    const uint32_t number = uint32_t(wide);
    state.source_message = source.message_open(msgbase::MSG_READ, number);
    if (!state.source_message || state.source_message->read_header_to_copy(&state.header) < 0) {
      // Read a moment ago, and counted on as a survivor: the run ends, the area untouched.
      char text[64];
      std::snprintf(text, sizeof text, " Can't read message %u.\n", number);
      state.fatal_message = text;
      return false;
    }
    if (!msgbase::renumber_header_links(&state.header, links)) state.links_at_close = true;
    if (!copy_message(state, number)) return false;
    state.source_message->message_close();
    state.source_message.reset();
  }
  return true;
}

bool walk_messages(PackState& state) {
  msgbase::Area& source = *state.source_area;
  platform::TextOut& console = state.channels.console;
  const bool show_progress = state.settings.show_progress;
  PackCounts& counts = state.counts;

  state.kills.clear();
  state.kept_links.clear();
  state.survivors = 0;
  state.survivor_control_bytes = 0;
  state.survivor_text_bytes = 0;
  const bool count_bytes = !msgbase::is_folder_type(state.entry.library_type);
  counts.high_at_start = source.high_message();
  counts.copied = 0;
  counts.gaps = 0;
  counts.unreadable = 0;
  if (show_progress) console.print("%4u", 0u);

  // Under "-usehw" message 1 of a folder area holds the high-water mark and is no message.
  const uint32_t first = first_message_number(state.entry, state.settings);
  const uint32_t last = counts.high_at_start;
  // Under a count limit the lowest-numbered survivors drop until the limit remains, but
  // for those -keepUnread protects.
  uint32_t to_drop = state.entry.max_messages > 0 ? survivors_to_drop(state, first, last) : 0;

  // 64-bit so that a highest number of 4294967295 still ends the loop.
  for (uint64_t wide = first; wide <= last; ++wide) {
    if (stop_here(state)) return false;
    const uint32_t number = uint32_t(wide);
    if (show_progress && (number % 10 == 0 || number == last)) console.print("\b\b\b\b%4u", number);

    state.source_message = source.message_open(msgbase::MSG_READ, number);
    if (!state.source_message) {
      // A gap names no message and is no error; every number that does not reach the
      // packed copy is listed, so that no lastread pointer lands past an unread message.
      if (source.last_error() == msgbase::ERR_NO_MESSAGE) {
        ++counts.gaps;
      } else {
        console.print(" Can't open message %u.\n", number);
        if (source.last_error() == msgbase::ERR_IO) ++counts.unreadable;
      }
      state.kills.append(number);
      continue;
    }

    bool survives = false;
    if (state.source_message->read_header_to_copy(&state.header) < 0) {
      if (source.last_error() == msgbase::ERR_IO) ++counts.unreadable;
    } else {
      const Verdict verdict = verdict_on(state);
      if (verdict == Verdict::counted && to_drop > 0) {
        --to_drop;
      } else if (verdict != Verdict::dropped) {
        if (state.in_place) keep_in_place(state, number);
        if (state.settings.dry_run) ++counts.copied;
        ++state.survivors;
        if (count_bytes) {
          state.survivor_control_bytes += state.source_message->get_control_length();
          state.survivor_text_bytes += state.source_message->get_text_length();
        }
        survives = true;
      }
    }
    state.source_message->message_close();
    state.source_message.reset();
    if (!survives) state.kills.append(number);
  }

  return true;
}

}  // namespace zavik::pack
