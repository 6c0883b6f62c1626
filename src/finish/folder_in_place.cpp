// Replacement of a folder area packed in place: no packed copy was written. The plan,
// from the pass's KillList and the area's listing, renames each survivor's file to its
// new number and deletes the dropped messages' files, in ascending order of the old
// numbers (a survivor's new number is never above its old one, so by the time its turn
// comes its new name is free or still a dropped message's: then the rename replaces
// that file, which needs no delete of its own), then writes the renumbered reply links
// of the survivors that carry one. The journal records the whole plan, with absolute
// link values, before the first file changes. After a kill the next run counts the
// removes and renames that are done (a prefix of the plan) and goes on from there; the
// links are all written again, which changes nothing where they were written already.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "finish/area_files.h"
#include "finish/batch.h"
#include "finish/durable_files.h"
#include "finish/folder_in_place.h"
#include "finish/replace_steps.h"
#include "msgbase/fd_io.h"
#include "msgbase/folder/folder_header.h"
#include "msgbase/folder/folder_scan.h"
#include "msgbase/le_bytes.h"
#include "msgbase/reply_links.h"
#include "pack/link_map.h"
#include "platform/background_release.h"
#include "platform/file.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

using platform::Status;

struct Listed {
  uint32_t number = 0;
  std::string name;
  bool dropped = false;
  bool taken_over = false;  // a dropped one's: a survivor is renamed over it
  uint32_t new_number = 0;  // a survivor's
  std::string new_name;     // a survivor's
  bool over = false;        // a survivor's: renamed over a dropped one
  size_t listed_at = 0;  // its place in the folder's listing
  platform::FileStamp stamp;
};

// The message files of the area folder, in ascending order of their numbers, as the
// lookup of its files listed them.
Status list_messages(const std::string& area, const msgbase::BaseFiles& files, std::vector<Listed>* messages) {
  if (!files.listed()) return Status::error(0, area + " could not be listed");
  const std::vector<msgbase::BaseFiles::FolderName>& names = files.folder_names();
  for (size_t i = 0; i < names.size(); ++i) {
    const msgbase::BaseFiles::FolderName& listed = names[i];
    const std::string& name = listed.name;
    uint32_t number = 0;
    uint8_t spelling = 0;
    if (!listed.regular || name.size() >= msgbase::kMessageNameSize ||
        !msgbase::parse_message_name(name.c_str(), &number, &spelling)) {
      continue;
    }
    Listed message;
    message.number = number;
    message.name = name;
    message.listed_at = i;
    messages->push_back(std::move(message));
  }
  std::sort(messages->begin(), messages->end(), [](const Listed& a, const Listed& b) { return a.number < b.number; });
  const auto twice = std::adjacent_find(messages->begin(), messages->end(),
                                        [](const Listed& a, const Listed& b) { return a.number == b.number; });
  if (twice != messages->end()) return Status::error(0, area + " holds two files of message " + twice[1].name);
  return Status::ok();
}

// The message of `messages` (in ascending order of their numbers) numbered `number`, if any.
Listed* find_message(std::vector<Listed>& messages, uint32_t number) {
  const auto found = std::lower_bound(messages.begin(), messages.end(), number,
                                      [](const Listed& message, uint32_t n) { return message.number < n; });
  return found != messages.end() && found->number == number ? &*found : nullptr;
}

// The name of message `number` spelt as `like` is (its extension's case kept).
std::string renamed(const std::string& like, uint32_t number) {
  uint32_t old_number = 0;
  uint8_t spelling = 0;
  msgbase::parse_message_name(like.c_str(), &old_number, &spelling);
  char name[msgbase::kMessageNameSize];
  msgbase::format_message_name(number, spelling, name);
  return name;
}

Status write_links(const std::string& area, const PlanStep& step) {
  const std::string path = platform::join_path(area, step.name);
  msgbase::UniqueFd file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return Status::error(errno, "write links of " + path);
  uint8_t words[6];
  msgbase::store16(words, step.reply_to);
  msgbase::store16(words + 2, step.attributes);
  msgbase::store16(words + 4, step.next_reply);
  if (!platform::pwrite_all(file.get(), msgbase::folder::kReplyTo, words, sizeof words)) {
    return Status::error(errno, "write links of " + path);
  }
  return Status::ok();
}

// One step of the plan.
Status do_step(const std::string& area, const PlanStep& step) {
  const std::string path = platform::join_path(area, step.name);
  switch (step.kind) {
    case PlanStep::remove:
      if (platform::remove_name(path.c_str()) != 0) return Status::error(errno, "delete " + path);
      return Status::ok();
    case PlanStep::rename:
      return platform::move_file(path, platform::join_path(area, step.to));
    case PlanStep::replace:
      return platform::replace_file(path, platform::join_path(area, step.to));
    case PlanStep::links:
      return write_links(area, step);
  }
  return Status::ok();
}

// How many of the plan's removes and renames a killed run did: they are done in order,
// so it is a count from the start. A step is done when its file is gone, or when a later
// step that is done put another file under its name (a survivor moved down to it). A
// rename over a dropped file is done when its file is gone, as any rename.
// Fails when what the folder holds is not what any count would leave.
Status steps_done(const std::string& area, const std::vector<PlanStep>& plan, size_t* done_count) {
  std::map<std::string, size_t> filled_by;  // name -> the rename that puts a file there
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].moves()) filled_by.emplace(plan[i].to, i);
  }
  std::vector<bool> done(plan.size(), false);
  for (size_t i = plan.size(); i-- > 0;) {
    if (plan[i].kind == PlanStep::links) continue;
    const auto later = filled_by.find(plan[i].name);
    const bool refilled = later != filled_by.end() && later->second > i && done[later->second];
    done[i] = refilled || !platform::path_exists(platform::join_path(area, plan[i].name));
  }
  size_t count = 0;
  while (count < plan.size() && plan[count].kind != PlanStep::links && done[count]) ++count;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].kind == PlanStep::links) continue;
    // Nothing after a rename takes its new name away, so a done one's file is there.
    const bool lost = i < count && plan[i].moves() &&
                      !platform::is_regular_file(platform::join_path(area, plan[i].to));
    if ((i >= count && done[i]) || lost) {
      return Status::error(0, area + " is not as the recorded plan left it (" + plan[i].name + ")");
    }
  }
  *done_count = count;
  return Status::ok();
}

}  // namespace

Status carry_out_plan(const arealist::AreaEntry& entry, const std::vector<PlanStep>& plan, size_t first) {
  for (size_t i = first; i < plan.size(); ++i) {
    if (Status done = do_step(entry.full_path, plan[i]); !done) return done;
  }
  return Status::ok();
}

namespace {

// Carries the plan out from step `first` on, then makes everything it changed safe on the
// disk; the journal goes last.
Status carry_out(const arealist::AreaEntry& entry, const std::vector<PlanStep>& plan, size_t first) {
  if (Status done = carry_out_plan(entry, plan, first); !done) return done;
  if (Status synced = sync_file_system(entry.full_path); !synced) return synced;
  return remove_journal(journal_path(entry));
}

}  // namespace

Status plan_in_place(const arealist::AreaEntry& entry, const pack::KillList& kills, uint32_t high_at_start,
                     const std::vector<pack::KeptLinks>& kept_links, std::vector<PlanStep>* plan) {
  return plan_in_place(entry, area_files(entry), kills, high_at_start, kept_links, plan);
}

Status plan_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, const pack::KillList& kills,
                     uint32_t high_at_start, const std::vector<pack::KeptLinks>& kept_links,
                     std::vector<PlanStep>* plan, uint64_t* held, const FolderStamps* checked) {
  std::vector<Listed> messages;
  if (Status listed = list_messages(entry.full_path, files.area, &messages); !listed) return listed;
  const bool from_check = checked != nullptr && checked->size() == files.area.folder_names().size();
  for (Listed& message : messages) {
    message.stamp = from_check && (*checked)[message.listed_at].present
                        ? (*checked)[message.listed_at]
                        : platform::file_stamp(platform::join_path(entry.full_path, message.name));
  }
  const auto changed = [&](const std::string& what) {
    return Status::error(0, entry.full_path + " changed since it was packed (" + what + ")");
  };
  // Every survivor must be there, and no message the pass did not see.
  uint64_t survivors = 0;
  for (Listed& message : messages) {
    if (message.number > high_at_start) return changed("message " + message.name + " is new");
    message.dropped = kills.contains(message.number);
    if (!message.dropped) ++survivors;
  }
  if (survivors != uint64_t(high_at_start) - kills.count()) return changed("a message is missing");

  const pack::LinkMap map(kills, 1, high_at_start);
  // A dropped file whose very name a survivor takes goes by that survivor's rename over
  // it: one change of the folder instead of two. The others are deleted.
  for (Listed& message : messages) {
    if (message.dropped) continue;
    message.new_number = map.new_number(message.number);
    if (message.new_number == message.number) {
      message.new_name = message.name;
      continue;
    }
    message.new_name = renamed(message.name, message.new_number);
    Listed* there = find_message(messages, message.new_number);
    message.over = there != nullptr && there->dropped && there->name == message.new_name;
    if (message.over) there->taken_over = true;
  }
  for (const Listed& message : messages) {
    PlanStep step;
    step.name = message.name;
    step.file = message.stamp;
    if (message.dropped) {
      if (message.taken_over) continue;
      step.kind = PlanStep::remove;
    } else if (message.new_number != message.number) {
      step.kind = message.over ? PlanStep::replace : PlanStep::rename;
      step.to = message.new_name;
      if (message.over) step.to_file = find_message(messages, message.new_number)->stamp;
    } else {
      continue;
    }
    plan->push_back(std::move(step));
  }
  for (const pack::KeptLinks& kept : kept_links) {
    const uint16_t reply_to = msgbase::renumbered_link16(map, kept.reply_to);
    const uint16_t next_reply = msgbase::renumbered_link16(map, kept.next_reply);
    if (reply_to == kept.reply_to && next_reply == kept.next_reply) continue;
    const Listed* survivor = find_message(messages, kept.number);
    if (survivor == nullptr || survivor->dropped) {
      return changed("message " + std::to_string(kept.number) + " is missing");
    }
    PlanStep step;
    step.kind = PlanStep::links;
    step.name = survivor->new_name;
    step.reply_to = reply_to;
    step.attributes = kept.attributes;
    step.next_reply = next_reply;
    step.file = survivor->stamp;
    step.old_reply_to = kept.reply_to;
    step.old_next_reply = kept.next_reply;
    plan->push_back(std::move(step));
  }
  if (held != nullptr) *held = messages.size();
  return Status::ok();
}

ReplaceResult stage_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                             const pack::KillList& kills, uint32_t high_at_start,
                             const std::vector<pack::KeptLinks>& kept_links, StagedReplacement* staged,
                             platform::TextOut& console, const FolderStamps* checked) {
  Journal journal = journal_of(entry, JournalPhase::in_place);
  if (Status planned =
          plan_in_place(entry, files, kills, high_at_start, kept_links, &journal.plan, &journal.held, checked);
      !planned) {
    return stop_before_replacing(entry, planned, console);
  }
  journal.packed_files = journal.plan.size();
  const LastreadFiles lastread = lastread_files(files);
  journal.files.push_back({"lastread", platform::file_stamp(lastread.path), platform::file_stamp(lastread.temp_path)});
  // Nothing of the area changes before the whole plan is safely on the disk.
  if (Status recorded = write_pending_journal(journal_path(entry), journal); !recorded) {
    return stop_before_replacing(entry, recorded, console);
  }
  *staged = {entry, files, StagedReplacement::in_place, std::move(journal)};
  return ReplaceResult::replaced;
}

ReplaceResult replace_in_place(const arealist::AreaEntry& entry, const pack::KillList& kills, uint32_t high_at_start,
                               const std::vector<pack::KeptLinks>& kept_links, platform::TextOut& console) {
  StagedReplacement staged;
  if (ReplaceResult ready = stage_in_place(entry, area_files(entry), kills, high_at_start, kept_links, &staged, console);
      ready != ReplaceResult::replaced) {
    return ready;
  }
  ReplacementBatch batch;
  batch.add(std::move(staged));
  return batch.commit(console);
}

namespace {

// The message files of the folder as they stand, by name.
using Held = std::unordered_map<std::string, platform::FileStamp>;
Held held_now(const arealist::AreaEntry& entry) {
  Held held;
  const msgbase::BaseFiles files = msgbase::BaseFiles::find(entry.library_type, entry.full_path);
  for (const msgbase::BaseFiles::FolderName& listed : files.folder_names()) {
    if (!listed.regular || !is_message_file_name(listed.name)) continue;
    const platform::FileStamp stamp = platform::file_stamp(platform::join_path(entry.full_path, listed.name));
    if (stamp.present) held.emplace(listed.name, stamp);
  }
  return held;
}

// The name holds the file recorded: the same file, or (`exact`) the same file with its
// size and time unchanged. The number of a deleted file goes to the next new one, often at
// once, so a file the plan deletes, which a message tossed under its freed name may stand
// for by number, counts as the plan's only when nothing of it changed.
bool holds(const Held& held, const std::string& name, const platform::FileStamp& recorded, bool exact) {
  const auto found = held.find(name);
  return found != held.end() && (exact ? found->second == recorded : found->second.same_file(recorded));
}

// Whether a remove or a rename was carried out, and whether it can still be: each names
// the very file it is for. A renamed file is never deleted, so its number stays its own.
bool step_done(const PlanStep& step, const Held& held) {
  return step.moves() ? holds(held, step.to, step.file, false) : !holds(held, step.name, step.file, true);
}
bool step_waiting(const PlanStep& step, const Held& held) { return holds(held, step.name, step.file, !step.moves()); }

// How a folder packed in place stands against its plan: `done` of the removes and renames
// were carried out (a prefix of the plan), and whether the rest can be carried out on the
// files the plan names alone.
struct PlanStanding {
  Standing standing;
  size_t done = 0;
  Held after;  // the message files once the rest is carried out
};

// Whether a links step of the plan has been written already: its file, under whatever
// name it stands, holds the new links where they differ from the old. A power cut can keep
// such a write and lose the renames before it.
bool links_written(const arealist::AreaEntry& entry, const std::vector<PlanStep>& plan, const Held& held) {
  for (const PlanStep& step : plan) {
    if (step.kind != PlanStep::links) continue;
    for (const auto& [name, stamp] : held) {
      if (!stamp.same_file(step.file)) continue;
      const std::string path = platform::join_path(entry.full_path, name);
      msgbase::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      uint8_t words[6];
      const ssize_t want = sizeof words;
      if (!file.is_open() || ::pread(file.get(), words, sizeof words, msgbase::folder::kReplyTo) != want) break;
      const bool now_new = msgbase::load16(words) == step.reply_to && msgbase::load16(words + 4) == step.next_reply;
      const bool were_new = step.old_reply_to == step.reply_to && step.old_next_reply == step.next_reply;
      if (now_new && !were_new) return true;
      break;
    }
  }
  return false;
}

PlanStanding stand_plan(const arealist::AreaEntry& entry, const Journal& journal) {
  PlanStanding result;
  const std::vector<PlanStep>& plan = journal.plan;
  Held held = held_now(entry);
  const size_t held_count = held.size();
  const auto blocked = [&](const std::string& name) {
    result.standing = {Standing::blocked, platform::join_path(entry.full_path, name)};
    return result;
  };
  size_t moves_end = 0;
  while (moves_end < plan.size() && plan[moves_end].kind != PlanStep::links) ++moves_end;
  size_t done = 0;
  uint64_t gone = 0;  // message files that the steps done took away
  while (done < moves_end && step_done(plan[done], held)) gone += plan[done++].kind != PlanStep::rename;
  const bool nothing_done = done == 0 && !links_written(entry, plan, held);
  // The rest, carried out in thought: each step on its own file, none onto a name that
  // another file holds.
  for (size_t i = done; i < moves_end; ++i) {
    const PlanStep& step = plan[i];
    if (!step_waiting(step, held)) return blocked(step.name);
    if (step.moves()) {
      const bool free = step.kind == PlanStep::rename ? !held.contains(step.to) : holds(held, step.to, step.to_file, true);
      if (!free) return blocked(step.to);
      held[step.to] = held[step.name];
    }
    held.erase(step.name);
  }
  result.done = done;
  result.after = std::move(held);
  const RecordedFile* lastread = nullptr;
  for (const RecordedFile& record : journal.files) {
    if (record.name == "lastread") lastread = &record;
  }
  // No other file came or went: the folder is as the steps done left it.
  if (held_count + gone == journal.held) return result;
  // Nothing changed yet (the renumbered lastread file still waits beside the old one, no
  // link was written): the area holds all it held, and new files besides.
  const bool lastread_waits =
      lastread == nullptr || !lastread->new_file.present ||
      platform::file_stamp(lastread_files(entry).temp_path).same_file(lastread->new_file);
  result.standing = {nothing_done && lastread_waits ? Standing::stale : Standing::finishable, entry.full_path};
  return result;
}

// A links step of a stamped plan: written when its file is the plan's and still has the
// links it had; a message whose links were written already, or that another program has
// changed since, is left as it is.
Status write_links_if_unchanged(const arealist::AreaEntry& entry, const PlanStep& step, const Held& held) {
  if (!holds(held, step.name, step.file, false)) return Status::ok();
  const std::string path = platform::join_path(entry.full_path, step.name);
  msgbase::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return Status::error(errno, "read links of " + path);
  uint8_t words[6];
  if (::pread(file.get(), words, sizeof words, msgbase::folder::kReplyTo) != ssize_t(sizeof words)) {
    return Status::error(errno, "read links of " + path);
  }
  const bool as_they_were = msgbase::load16(words) == step.old_reply_to &&
                            msgbase::load16(words + 2) == step.attributes &&
                            msgbase::load16(words + 4) == step.old_next_reply;
  return as_they_were ? write_links(entry.full_path, step) : Status::ok();
}

}  // namespace

Standing stand_in_place(const arealist::AreaEntry& entry, const Journal& journal) {
  if (!journal.stamped) return {};
  return stand_plan(entry, journal).standing;
}

Status resume_in_place(const arealist::AreaEntry& entry, const Journal& journal) {
  const LastreadFiles lastread = lastread_files(entry);
  if (!journal.stamped) {
    // A journal of an earlier version: its steps name no files.
    if (Status moved = rename_if_there(lastread.temp_path, lastread.path); !moved) return moved;
    size_t done = 0;
    if (Status counted = steps_done(entry.full_path, journal.plan, &done); !counted) return counted;
    return carry_out(entry, journal.plan, done);
  }
  const PlanStanding standing = stand_plan(entry, journal);
  if (standing.standing.kind == Standing::blocked || standing.standing.kind == Standing::stale) {
    return Status::error(0, standing.standing.what + " is not as the recorded plan left it");
  }
  if (Status moved = rename_if_there(lastread.temp_path, lastread.path); !moved) return moved;
  for (size_t i = standing.done; i < journal.plan.size(); ++i) {
    const PlanStep& step = journal.plan[i];
    Status done = step.kind == PlanStep::links ? write_links_if_unchanged(entry, step, standing.after)
                                               : do_step(entry.full_path, step);
    if (!done) return done;
  }
  if (Status synced = sync_file_system(entry.full_path); !synced) return synced;
  return remove_journal(journal_path(entry));
}

}  // namespace zavik::finish
