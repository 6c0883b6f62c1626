// Committing a batch of staged replacements: flush, journals into effect, flush, the
// replacements carried out, flush, journals removed (that last flush, for a batch of
// folders packed in place, left to run beside the next passes, the journals removed at
// the next commit).
#include "finish/batch.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/folder_in_place.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "platform/task_group.h"

namespace zavik::finish {

namespace {

using platform::Status;

// The folders whose file systems hold what a replacement changes: the area's directory
// (packed copy, journal, lastread file), and a folder area's own folder.
std::vector<std::string> places_of(const std::vector<StagedReplacement*>& members) {
  std::vector<std::string> places;
  for (const StagedReplacement* staged : members) {
    places.push_back(staged->entry.directory);
    if (staged->kind != StagedReplacement::in_files) places.push_back(staged->entry.full_path);
  }
  return places;
}

// Carries out a replacement whose journal is in effect, nothing flushed.
Status carry_out(const StagedReplacement& staged) {
  switch (staged.kind) {
    case StagedReplacement::in_files:
      return rename_packed_files(staged.files);
    case StagedReplacement::folder_copy:
      return move_folder_in(staged.entry, staged.files, staged.journal);
    case StagedReplacement::in_place:
      return carry_out_plan(staged.entry, staged.journal.plan, 0);
  }
  return Status::ok();
}

// Whether the area is still as its pass left it, now that its journal is in effect: an
// area that another program changed since (a message written into it) must not be
// replaced by a packed copy that lacks the change. A folder packed in place changes only
// the files its plan names, so it needs no look.
Standing stand_staged(const StagedReplacement& staged) {
  switch (staged.kind) {
    case StagedReplacement::in_files:
      return stand_files_before_replacing(staged.files, staged.journal);
    case StagedReplacement::folder_copy:
      return stand_folder(staged.entry, staged.journal);
    case StagedReplacement::in_place:
      break;
  }
  return {};
}

// An area found changed before anything of it was replaced goes back to as it was: its
// journal back to its pass (which lets the packed copy go), with the line of an area that
// cannot be replaced.
void leave_changed(const StagedReplacement& staged, const Standing& standing, platform::TextOut& console) {
  console.write(left_unpacked_text(staged.entry, {false, standing.what, "changed since it was packed"}));
  if (write_journal(journal_path(staged.entry), journal_of(staged.entry, JournalPhase::pass), false)) {
    discard_temp_base(staged.entry, staged.files);
  }
}

// Throws a staged replacement away before its journal is in effect.
void drop_staged(const StagedReplacement& staged) {
  remove_own_file(pending_journal_path(journal_path(staged.entry)));
  discard_temp_base(staged.entry, staged.files);
}

}  // namespace

unsigned ReplacementBatch::default_carry_workers() {
  // A process bound to one processor (as a test that stops the run at a chosen call binds
  // it) does every step in its own thread; otherwise up to 8 folders at once.
  const unsigned processors = platform::usable_processors();
  return processors <= 1 ? 0 : std::min(processors, 8u);
}

ReplacementBatch::~ReplacementBatch() {
  if (flusher_) flusher_->wait();
  (void)clean_up();
}

bool ReplacementBatch::anywhere(const std::function<bool(const Member&)>& test) const {
  return std::any_of(staged_.begin(), staged_.end(), test) || std::any_of(carried_.begin(), carried_.end(), test);
}

bool ReplacementBatch::holds(const platform::FileId& base) const {
  return anywhere([&base](const Member& member) { return member.base == base; });
}

bool ReplacementBatch::holds_on(uint64_t device) const {
  return anywhere([device](const Member& member) { return member.directory.device == device; });
}

unsigned ReplacementBatch::free_slot(const platform::FileId& directory) const {
  for (unsigned slot = 0;; ++slot) {
    // A slot of the last commit left to finish still has its journal in effect.
    if (!anywhere([&directory, slot](const Member& member) {
          return member.directory == directory && member.staged.entry.packed_copy_slot == slot;
        })) {
      return slot;
    }
  }
}

void ReplacementBatch::mark(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files) {
  platform::FileId directory, folder;
  const bool directory_found = platform::file_id(entry.directory, &directory);
  const bool folder_found = is_folder_area(entry) && platform::file_id(entry.full_path, &folder);
  mark(entry, files, directory_found ? &directory : nullptr, folder_found ? &folder : nullptr);
}

void ReplacementBatch::mark(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                            const platform::FileId* directory, const platform::FileId* folder) {
  const auto watch = [this](const std::string& place, const platform::FileId* id) {
    if (id != nullptr) {
      flushes_.watch(place, id->device);
    } else {
      flushes_.watch(place);
    }
  };
  watch(entry.directory, directory);
  if (is_folder_area(entry)) watch(entry.full_path, folder);
  const std::string pending = pending_journal_path(journal_path(entry));
  if (directory != nullptr) {
    if (const auto found = std::find(unflushed_.begin(), unflushed_.end(), *directory); found != unflushed_.end()) {
      // Should the flush fail, the slot's file goes: a new one is written instead.
      if (!sync_folder(entry.directory)) remove_own_file(pending);
      unflushed_.erase(found);
    }
  }
  if (mark_pass(entry, files)) remember(pending);
}

void ReplacementBatch::remember(const std::string& pending) {
  for (const std::string& known : slot_files_) {
    if (known == pending) return;
  }
  slot_files_.push_back(pending);
}

Status ReplacementBatch::clean_up() {
  // The journals went out of effect by renames that no flush has covered since: without
  // one a power cut could bring them back. Their folders are flushed with the removals.
  std::vector<std::string> folders;
  for (const std::string& pending : slot_files_) {
    remove_own_file(pending);
    const std::string folder = platform::folder_part(pending);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  slot_files_.clear();
  unflushed_.clear();
  Status status = Status::ok();
  for (const std::string& folder : folders) {
    if (Status synced = sync_folder(folder); !synced && status) status = synced;
  }
  return status;
}

void ReplacementBatch::add(StagedReplacement staged, platform::FileId directory, platform::FileId base) {
  plan_steps_ += staged.journal.plan.size();
  staged_.push_back({std::move(staged), directory, base});
}

ReplaceResult ReplacementBatch::commit(platform::TextOut& console) { return commit(console, false); }

ReplaceResult ReplacementBatch::commit_leaving_last_flush(platform::TextOut& console) {
  return commit(console, true);
}

ReplaceResult ReplacementBatch::finish_carried(platform::TextOut& console) {
  if (carried_.empty()) return ReplaceResult::replaced;
  flusher_->wait();
  std::vector<Member> carried = std::move(carried_);
  carried_.clear();
  if (!carried_flush_) return stop_replacing(carried[0].staged.entry, carried_flush_, console);
  for (const Member& member : carried) retire(member);
  return ReplaceResult::replaced;
}

void ReplacementBatch::retire(const Member& member) {
  // A removal lost in a crash only makes the next run redo steps that are done, which
  // changes nothing; so it is not flushed.
  const StagedReplacement& staged = member.staged;
  if (staged.kind == StagedReplacement::folder_copy) remove_packed_folder(staged.entry);
  const std::string path = journal_path(staged.entry);
  if (!retire_journal(path)) (void)remove_journal(path);
  remember(pending_journal_path(path));
  // The driver gives the directory's id; a batch of one area looks it up.
  platform::FileId folder = member.directory;
  if (folder == platform::FileId{} && !platform::file_id(staged.entry.directory, &folder)) return;
  if (std::find(unflushed_.begin(), unflushed_.end(), folder) == unflushed_.end()) unflushed_.push_back(folder);
}

ReplaceResult ReplacementBatch::commit(platform::TextOut& console, bool leave_last_flush) {
  std::vector<Member> members = std::move(staged_);
  staged_.clear();
  plan_steps_ = 0;
  // 0. The journals of the last commit go, once what it changed is on the disk.
  if (finish_carried(console) == ReplaceResult::disk_full) {
    for (Member& member : members) drop_staged(member.staged);
    return ReplaceResult::disk_full;
  }
  if (members.empty()) return ReplaceResult::replaced;
  std::vector<StagedReplacement*> all;
  for (Member& member : members) all.push_back(&member.staged);

  // 1. Every packed copy, renumbered lastread file and pending journal onto the disk.
  FileSystemFlushes::Targets first;
  Status synced = flushes_.targets(places_of(all), &first);
  if (synced) synced = FileSystemFlushes::flush(first);
  if (!synced) {
    for (size_t i = 1; i < all.size(); ++i) drop_staged(*all[i]);
    remove_own_file(pending_journal_path(journal_path(all[0]->entry)));
    return stop_before_replacing(all[0]->entry, synced, console);
  }
  // That flush also made the going of the last commit's journals durable where it reached.
  std::erase_if(unflushed_, [&first](const platform::FileId& folder) {
    return std::find(first.devices.begin(), first.devices.end(), folder.device) != first.devices.end();
  });
  // 2. The journals come into effect, and onto the disk.
  std::vector<size_t> in_effect;
  Status status = Status::ok();
  for (size_t i = 0; i < all.size(); ++i) {
    if (Status recorded = bring_journal_into_effect(journal_path(all[i]->entry)); !recorded) {
      stop_before_replacing(all[i]->entry, recorded, console);
      for (size_t later = i + 1; later < all.size(); ++later) drop_staged(*all[later]);
      status = recorded;
      break;
    }
    in_effect.push_back(i);
  }
  const auto places_at = [&all](const std::vector<size_t>& which) {
    std::vector<StagedReplacement*> chosen;
    for (size_t i : which) chosen.push_back(all[i]);
    return places_of(chosen);
  };
  if (Status synced = flushes_.sync(places_at(in_effect)); !synced) {
    // Each journal in effect either reached the disk or not; the next run sees which.
    return stop_replacing(all[in_effect.empty() ? 0 : in_effect[0]]->entry, synced, console);
  }
  // 3. The replacements, then everything they changed onto the disk. The renames of a
  // folder packed in place are most of a night's work, and the disk makes those of
  // several folders at once: workers carry such folders out beside this thread, each
  // folder's steps in order (after its lastread file, which this thread puts in place).
  // Nothing orders the folders among themselves; the flush below covers them all.
  std::vector<Status> carried(in_effect.size(), Status::ok());
  std::vector<char> started(in_effect.size(), 0);
  std::atomic<bool> failed{false};
  bool left_unpacked = false;
  const size_t in_place = size_t(std::count_if(in_effect.begin(), in_effect.end(), [&all](size_t i) {
    return all[i]->kind == StagedReplacement::in_place;
  }));
  {
    // No more workers than folders to carry out (none for a batch of Squish and JAM bases).
    platform::TaskGroup workers(unsigned(std::min<size_t>(in_place > 1 ? carry_workers_ : 0, in_place)));
    for (size_t k = 0; k < in_effect.size() && !failed.load(); ++k) {
      StagedReplacement* staged = all[in_effect[k]];
      if (const Standing standing = stand_staged(*staged); standing.kind != Standing::as_recorded) {
        leave_changed(*staged, standing, console);
        left_unpacked = true;
        continue;
      }
      if (!put_lastread_in_place(staged->entry, staged->files, console)) {
        left_unpacked = true;  // left as it was, its lines printed
        continue;
      }
      started[k] = 1;
      const auto carry = [&carried, &failed, staged, k] {
        carried[k] = carry_out(*staged);
        if (!carried[k]) failed.store(true);
      };
      if (staged->kind == StagedReplacement::in_place) {
        workers.run(carry);
      } else {
        carry();
      }
    }
    workers.wait();
  }
  std::vector<size_t> done;
  for (size_t k = 0; k < in_effect.size(); ++k) {
    if (!started[k]) continue;
    if (!carried[k]) {
      // It and the ones after it stay in the journal for the next run.
      stop_replacing(all[in_effect[k]]->entry, carried[k], console);
      status = carried[k];
      break;
    }
    done.push_back(in_effect[k]);
  }
  const std::vector<std::string> changed = places_at(done);
  if (leave_last_flush && status && in_place > 0) {
    // The renames of folders packed in place give the last flush much to write: it runs
    // beside the next passes, and the next commit waits for it. (Where it has little,
    // the passes would only wait on the file system's journal while it commits.)
    FileSystemFlushes::Targets targets;
    if (Status looked = flushes_.targets(changed, &targets); !looked) {
      return stop_replacing(all[done.empty() ? 0 : done[0]]->entry, looked, console);
    }
    for (size_t i : done) carried_.push_back(std::move(members[i]));
    carried_flush_ = Status::ok();
    if (!flusher_) flusher_.emplace(carry_workers_ > 0 ? 1u : 0u);
    flusher_->run([this, targets = std::move(targets)] { carried_flush_ = FileSystemFlushes::flush(targets); });
    return left_unpacked ? ReplaceResult::left_unpacked : ReplaceResult::replaced;
  }
  if (Status synced = flushes_.sync(changed); !synced) {
    return stop_replacing(all[done.empty() ? 0 : done[0]]->entry, synced, console);
  }
  // 4. The journals go.
  for (size_t i : done) retire(members[i]);
  if (!status) return ReplaceResult::disk_full;
  return left_unpacked ? ReplaceResult::left_unpacked : ReplaceResult::replaced;
}

}  // namespace zavik::finish
