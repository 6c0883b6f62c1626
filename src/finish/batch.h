// The replacements of several packed areas made durable together: one flush makes all
// their packed copies safe, one their journals, one what the replacements changed. Each
// area's order stays what it is alone (its packed copy on the disk before its journal
// records the replacement; its journal before the first file of the area changes; every
// change on the disk before its journal goes), and each journal describes its own area.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "finish/durable_files.h"
#include "finish/finish.h"
#include "platform/file_ops.h"
#include "platform/task_group.h"
#include "platform/text_out.h"

namespace zavik::finish {

class ReplacementBatch {
 public:
  // A batch holds at most this many areas, and the plans of folders packed in place up to
  // about this many steps, so that memory does not grow with the area list.
  static constexpr size_t kLargestBatch = 64;
  static constexpr size_t kLargestPlans = size_t(1) << 16;
  // The slots of packed copies a directory may hold at once: a batch's, and those of the
  // last commit whose journals are still in effect (see commit_leaving_last_flush).
  static constexpr unsigned kSlots = 2 * kLargestBatch;

  ReplacementBatch() = default;
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;
  ~ReplacementBatch();

  bool empty() const { return staged_.empty() && carried_.empty(); }
  // Another area may join.
  bool has_room() const { return staged_.size() < kLargestBatch && plan_steps_ < kLargestPlans; }

  // The base (the id of its data file, or of a folder area's folder, however an entry
  // spells its path) is in the batch already, or in the last commit left to finish (see
  // commit): it must be committed before that base is packed again.
  bool holds(const platform::FileId& base) const;
  // An area of the batch lies on the file system `device` (its directory does): committing
  // the batch frees room there.
  bool holds_on(uint64_t device) const;
  // The lowest slot of the packed copy in that directory that no area of the batch holds.
  unsigned free_slot(const platform::FileId& directory) const;

  // Before the pass of an area: its slot's journal file is there (see mark_slot), and goes
  // with clean_up. A slot's file that a commit of this run took out of effect is written
  // again for the area: the folder is flushed first where that going is not yet on the
  // disk, so that a power cut never finds the file in effect with another area's lines.
  void mark(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files);
  // The same where the caller has just looked up the ids of the area's directory and, for
  // a folder area, of the folder (null: not found).
  void mark(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, const platform::FileId* directory,
            const platform::FileId* folder);
  // Removes the journal files of the slots the run used, out of effect since, and makes
  // their going durable (the folders flushed). For the end of a run, while it still holds
  // its locks; the batch must be empty (committed). Fails when a flush failed.
  platform::Status clean_up();

  // `directory` is the id of the area's directory, `base` that of its base (see holds; the
  // default ones for areas that are not packed in a run of many).
  void add(StagedReplacement staged, platform::FileId directory = {}, platform::FileId base = {});

  // Makes every staged replacement durable and carries it out, in the order they were
  // added; the batch is empty afterwards. `disk_full`: a flush or a step failed; a line
  // says what, and the run must end: the replacements not yet in effect are dropped (their
  // areas as they were), those in effect stay for the next run to finish.
  // `left_unpacked`: an area whose new lastread file could not take the old one's place
  // was left as it was, with its lines; the others went on.
  ReplaceResult commit(platform::TextOut& console);
  // The same, but the last flush (of what the replacements changed) is only started: it
  // runs beside the passes of the next areas, and their journals stay in effect until the
  // next commit has seen it done. A failed flush is reported then, as `disk_full`, and
  // the areas staged since are dropped. With one processor the flush is made at once.
  ReplaceResult commit_leaving_last_flush(platform::TextOut& console);

  // How many folders packed in place a commit carries out at once (each folder's own
  // steps in order, by one worker thread). With 0 the commit does every step itself.
  static unsigned default_carry_workers();
  void set_carry_workers(unsigned workers) { carry_workers_ = workers; }

 private:
  struct Member {
    StagedReplacement staged;
    platform::FileId directory;
    platform::FileId base;
  };
  ReplaceResult commit(platform::TextOut& console, bool leave_last_flush);
  // Waits for the flush of the last commit left to finish, and takes its journals out of
  // effect; `disk_full` when that flush failed (a line says so).
  ReplaceResult finish_carried(platform::TextOut& console);
  // The journal of a replacement carried out and on the disk goes.
  void retire(const Member& member);
  bool anywhere(const std::function<bool(const Member&)>& test) const;
  void remember(const std::string& pending);

  std::vector<Member> staged_;
  std::vector<Member> carried_;  // carried out, their flush started (commit_leaving_last_flush)
  platform::Status carried_flush_ = platform::Status::ok();
  size_t plan_steps_ = 0;
  std::vector<std::string> slot_files_;  // the pending journal files of the slots used
  std::vector<platform::FileId> unflushed_;  // folders whose journals went out of effect since their last flush
  FileSystemFlushes flushes_;
  unsigned carry_workers_ = default_carry_workers();
  // Makes the flush that commit_leaving_last_flush leaves (destroyed first: it waits).
  std::optional<platform::TaskGroup> flusher_;
};

}  // namespace zavik::finish
