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

RepairResult cannot(const char* verb, const arealist::AreaEntry& entry, const std::string& why,
                    platform::TextOut& console) {
  console.print("%s: can't %s the %s: %s.\n", entry.full_path.c_str(), verb, kind_name(entry.library_type),
                why.c_str());
  return RepairResult::failed;
}

// What an interrupted run left in the area's directory is finished or cleared, as a pack
// would before the area's pass. False when the area must be left alone (a line says why).
bool settle(const arealist::AreaEntry& entry, platform::TextOut& console, bool* stop) {
  finish::Leftovers left;
  finish::BeginResult begun = finish::settle_directory(entry, &left, console);
  if (begun.kind == finish::BeginResult::ready) begun = finish::settle_area(entry, &left, console);
  if (begun.kind == finish::BeginResult::fatal) {
    console.write(begun.fatal_message);
    *stop = true;
  }
  return begun.kind == finish::BeginResult::ready;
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
  bool stop = false;
  if (!settings.dry_run && !settle(entry, console, &stop)) return stop ? RepairResult::stop : RepairResult::failed;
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
  const Findings& findings = base->findings();
  if (findings.sound()) {
    console.print("%s: sound %s, %llu messages; nothing to repair.\n", entry.full_path.c_str(),
                  kind_name(entry.library_type), static_cast<unsigned long long>(findings.kept));
    return RepairResult::sound;
  }
  console.print("%s: the %s is damaged.\n", entry.full_path.c_str(), kind_name(entry.library_type));
  print_faults(findings, console);
  print_lost(findings, settings.dry_run, console);
  print_kept(findings, settings.dry_run, console);
  if (settings.dry_run) {
    console.write("  Nothing was changed (dry run).\n");
    return RepairResult::damaged;
  }

  // The rebuilt base is the area's packed copy, in the slot's names a pack would use.
  finish::ReplacementBatch batch;
  batch.mark(entry, files);
  const auto give_up = [&](const platform::Status& why) {
    base->close();
    finish::discard_temp_base(entry, files);
    cannot("repair", entry, why.message() + "; the base is left as it was", console);
    return RepairResult::failed;
  };
  if (platform::Status rebuilt = base->rebuild(files.packed); !rebuilt) return give_up(rebuilt);
  if (platform::Status checked = check_rebuilt(files.packed, entry.library_type, base->kept_numbers(), library);
      !checked) {
    return give_up(checked);
  }
  base->close();
  std::vector<std::string> kept;
  if (platform::Status aside = keep_damaged_files(files.area, &kept); !aside) return give_up(aside);

  finish::StagedReplacement staged;
  if (finish::stage_replacement(entry, files, &staged, console) != finish::ReplaceResult::replaced) {
    return RepairResult::stop;
  }
  batch.add(std::move(staged));
  if (batch.commit(console) != finish::ReplaceResult::replaced) return RepairResult::stop;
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
