// The repair of one area, from the settling of what an interrupted run left to the
// replacement of a damaged base by its rebuilt copy.
#include "repair/repair_area.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "finish/area_files.h"
#include "finish/batch.h"
#include "finish/finish.h"
#include "platform/file_ops.h"
#include "repair/area_steps.h"
#include "repair/base_repair.h"
#include "repair/check_rebuilt.h"
#include "repair/folder_repair.h"
#include "repair/keep_aside.h"
#include "repair/report.h"

namespace zavik::repair {

namespace {

bool locked_out(const platform::Status& status) {
  return status.error_number() == EAGAIN || status.error_number() == EACCES;
}

// The damaged files kept aside: every file that the replacement puts a new one in place of.
platform::Status keep_damaged_files(const msgbase::BaseFiles& area, std::vector<std::string>* kept) {
  for (const msgbase::BaseFile& file : area.message_files()) {
    if (!file.present) continue;
    std::string name;
    if (platform::Status aside = keep_aside(file.path, &name); !aside) return aside;
    kept->push_back(name);
  }
  return platform::Status::ok();
}

std::unique_ptr<FileBaseRepair> repair_of(uint16_t area_type) {
  return area_type == msgbase::AREA_JAM ? make_jam_repair() : make_squish_repair();
}

RepairResult repair_files(const arealist::AreaEntry& entry, const RepairSettings& settings, msgbase::Library& library,
                          platform::TextOut& console) {
  if (std::optional<RepairResult> left = before_the_check(entry, settings.dry_run, console)) return *left;
  const msgbase::AreaFiles files = finish::area_files(entry);
  if (!files.area.base_present()) return RepairResult::no_base;
  if (files.area.clashing()) {
    return cannot("repair", entry, "two files of one kind stand beside each other (" + files.area.clash() +
                                   "); move one of them away first", console);
  }

  std::unique_ptr<FileBaseRepair> base = repair_of(entry.library_type);
  if (platform::Status opened = base->open(files.area); !opened) {
    return cannot("check", entry, locked_out(opened) ? "another program holds its lock" : opened.message(), console);
  }
  if (platform::Status walked = base->walk(); !walked) return cannot("check", entry, walked.message(), console);
  if (std::optional<RepairResult> ended = report_check(entry, base->findings(), settings.dry_run, console)) {
    return *ended;
  }

  // The rebuilt base is the area's packed copy, in the slot's names a pack would use;
  // whatever stands there already is no repair's of this run, and stays.
  if (files.packed.any_present() || platform::path_exists(files.lastread_temp)) {
    base->close();
    return cannot("repair", entry, entry.temp_base_path() + " holds files already, left by an interrupted run or " +
                                       "another program: look at them and move them away first; the base is left " +
                                       "as it was",
                  console);
  }
  finish::ReplacementBatch batch;
  batch.mark(entry, files);
  const auto give_up = [&](const std::string& why) {
    base->close();
    finish::discard_temp_base(entry, files);
    cannot("repair", entry, why + "; the base is left as it was", console);
    return RepairResult::failed;
  };
  if (platform::Status rebuilt = base->rebuild(files.packed); !rebuilt) return give_up(rebuilt.message());
  if (platform::Status checked = check_rebuilt(files.packed, entry.library_type, base->kept_numbers(), library);
      !checked) {
    return give_up(checked.message());
  }
  base->close();
  // A file of the area that may not be replaced (read-only, a link) leaves it as it is.
  if (const finish::ReplaceCheck check = finish::check_replaceable(entry, files); !check.ok) {
    return give_up("can't replace " + check.blocking_path + " (" + check.reason + ")");
  }
  std::vector<std::string> kept;
  if (platform::Status aside = keep_damaged_files(files.area, &kept); !aside) return give_up(aside.message());

  finish::StagedReplacement staged;
  if (finish::stage_replacement(entry, files, &staged, console) != finish::ReplaceResult::replaced) {
    return RepairResult::stop;
  }
  batch.add(std::move(staged));
  switch (batch.commit(console)) {
    case finish::ReplaceResult::replaced:
      break;
    case finish::ReplaceResult::left_unpacked:
      // Another program wrote to the base after the walk: it stays as that program left it
      // (a line said so), and its damaged files stay kept aside.
      return RepairResult::failed;
    case finish::ReplaceResult::disk_full:
      return RepairResult::stop;
  }
  console.print("  The damaged files are kept as %s.\n", joined(kept).c_str());
  console.print("  Repaired %s.\n", entry.full_path.c_str());
  return RepairResult::repaired;
}

}  // namespace

const char* kind_name(uint16_t area_type) {
  switch (area_type) {
    case msgbase::AREA_SQUISH:
      return "Squish base";
    case msgbase::AREA_JAM:
      return "JAM base";
    case msgbase::AREA_MSGDIR | msgbase::AREA_ECHO:
      return "echo folder";
    default:
      return "folder area";
  }
}

RepairResult repair_area(const arealist::AreaEntry& entry, const RepairSettings& settings, msgbase::Library& library,
                         platform::TextOut& console) {
  if (msgbase::is_folder_type(entry.library_type)) return repair_folder(entry, settings, console);
  return repair_files(entry, settings, library, console);
}

}  // namespace zavik::repair
