// The repair of a folder area: the walk, the report, and the plan carried out one rename
// at a time, the folder flushed at the end.
#include "repair/folder_repair.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/finish.h"
#include "msgbase/msgbase.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "repair/area_steps.h"
#include "repair/damaged_file.h"
#include "repair/folder_walk.h"
#include "repair/keep_aside.h"
#include "repair/report.h"

namespace zavik::repair {

namespace {

// The lastread file cut to its first `whole` bytes: the records are written to
// "lastread.tmp" and made safe, the old file gets a second name aside, and the new one
// takes its place.
platform::Status cut_lastread(const std::string& folder, const std::string& path, uint64_t whole,
                              std::string* kept_as) {
  DamagedFile old;
  if (platform::Status opened = old.open(path); !opened) return opened;
  std::vector<char> bytes(static_cast<size_t>(whole));
  if (!old.read(0, bytes.data(), bytes.size())) return platform::Status::error(EIO, "read " + path);
  struct stat info {};
  if (::fstat(old.file().fd(), &info) != 0) return platform::Status::error(errno, "look at " + path);
  old.close();
  const std::string temp = platform::join_path(folder, msgbase::kFolderLastreadTemp);
  platform::File file;
  if (platform::Status made = platform::File::create_or_truncate(temp, 0600, &file); !made) return made;
  if (platform::Status written = file.write_all(bytes.data(), bytes.size()); !written) return written;
  if (platform::Status closed = file.close(); !closed) return closed;
  if (platform::Status ready = finish::prepare_file(temp, &info); !ready) return ready;
  if (platform::Status aside = keep_aside(path, kept_as); !aside) return aside;
  // The old bytes' second name reaches the disk before the new file takes the first.
  if (platform::Status synced = finish::sync_folder(folder); !synced) return synced;
  return platform::replace_file(temp, path);
}

}  // namespace

RepairResult repair_folder(const arealist::AreaEntry& entry, const RepairSettings& settings,
                           platform::TextOut& console) {
  if (std::optional<RepairResult> left = before_the_check(entry, settings.dry_run, console)) return *left;
  const msgbase::AreaFiles files = finish::area_files(entry);
  if (!files.area.base_present()) return RepairResult::no_base;
  FolderPlan plan;
  if (platform::Status walked = walk_folder(files.area, (entry.library_type & msgbase::AREA_ECHO) != 0, &plan);
      !walked) {
    return cannot("check", entry, walked.message(), console);
  }
  if (std::optional<RepairResult> ended = report_check(entry, plan.findings, settings.dry_run, console)) {
    return *ended;
  }

  const std::string& folder = files.area.data().path;
  std::vector<std::string> moved, renumbered;
  platform::Status status;
  for (const FolderStep& step : plan.steps) {
    const std::string path = platform::join_path(folder, step.name);
    std::string name;
    if (step.kind == FolderStep::aside) {
      status = move_aside(path, &name);
      if (status) moved.push_back(step.name + " as " + name.substr(name.rfind('/') + 1));  // its name in the folder
    } else {
      status = platform::move_file(path, platform::join_path(folder, step.to));
      if (status) renumbered.push_back(step.name + " as " + step.to);
    }
    if (!status) break;
  }
  if (status && !plan.second_lastread.empty()) {
    std::string name;
    status = move_aside(plan.second_lastread, &name);
    const auto in_folder = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    if (status) moved.push_back(in_folder(plan.second_lastread) + " as " + in_folder(name));
  }
  std::string lastread_kept;
  if (status && !plan.lastread.empty()) status = cut_lastread(folder, plan.lastread, plan.lastread_whole, &lastread_kept);
  // What was renamed reaches the disk before the repair says so.
  if (platform::Status synced = finish::sync_folder(folder); status && !synced) status = synced;
  if (!moved.empty()) console.print("  Moved aside: %s.\n", joined(moved).c_str());
  if (!renumbered.empty()) console.print("  Given new numbers: %s.\n", joined(renumbered).c_str());
  if (!lastread_kept.empty()) {
    console.print("  The lastread file keeps its whole records; its old bytes are kept as %s.\n",
                  lastread_kept.c_str());
  }
  if (!status) {
    return cannot("repair", entry, status.message() + "; the steps above are done, the others not", console);
  }
  console.print("  Repaired %s.\n", entry.full_path.c_str());
  return RepairResult::repaired;
}

}  // namespace zavik::repair
