// The steps every kind of area's repair shares.
#include "repair/area_steps.h"

#include "finish/batch.h"
#include "finish/finish.h"
#include "finish/journal.h"
#include "repair/report.h"

namespace zavik::repair {

namespace {

// Settles the directory first, and the area only once the directory is `ready`; the switch then
// judges whichever of the two answered last. An empty result lets the check go on, any other ends
// the repair with that value.
std::optional<RepairResult> settle_leftovers(const arealist::AreaEntry& entry, platform::TextOut& console) {
  finish::Leftovers left;
  finish::BeginResult begun = finish::settle_directory(entry, &left, console);
  if (begun.kind == finish::BeginResult::ready) begun = finish::settle_area(entry, &left, console);
  switch (begun.kind) {
    case finish::BeginResult::ready:
      return std::nullopt;
    case finish::BeginResult::leave_area:
      return RepairResult::failed;
    case finish::BeginResult::fatal:
      console.write(begun.fatal_message);
      return RepairResult::stop;
  }
  // Reached only by a kind outside the three cases; the area is then left alone, as for
  // `leave_area`.
  return RepairResult::failed;
}

// Changes nothing on disk itself. The journal's path is asked for once per slot, on a copy of the
// entry that carries the slot; the first journal that counts ends the search.
std::optional<RepairResult> unfinished_replacement(const arealist::AreaEntry& entry, platform::TextOut& console) {
  for (unsigned slot = 0; slot < finish::ReplacementBatch::kSlots; ++slot) {
    arealist::AreaEntry at_slot = entry;
    at_slot.packed_copy_slot = slot;
    finish::Journal journal;
    std::string why;
    // A journal stands in the way only when it was found, is in a phase other than `pass` and
    // names this area; if one of the three fails, the next slot is tried.
    if (finish::read_journal(finish::journal_path(at_slot), &journal, &why) != finish::JournalRead::found ||
        journal.phase == finish::JournalPhase::pass || !finish::names_area(journal, entry)) {
      continue;
    }
    return cannot("check", entry,
                  finish::journal_path(at_slot) + " records an unfinished replacement of it, which a run would " +
                      "finish first",
                  console);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RepairResult> before_the_check(const arealist::AreaEntry& entry, bool dry_run,
                                             platform::TextOut& console) {
  return dry_run ? unfinished_replacement(entry, console) : settle_leftovers(entry, console);
}

std::optional<RepairResult> report_check(const arealist::AreaEntry& entry, const Findings& findings, bool dry_run,
                                         platform::TextOut& console) {
  const char* kind = kind_name(entry.library_type);
  if (findings.sound()) {
    console.print("%s: sound %s, %llu messages; nothing to repair.\n", entry.full_path.c_str(), kind,
                  static_cast<unsigned long long>(findings.kept));
    return RepairResult::sound;
  }
  console.print("%s: the %s is damaged.\n", entry.full_path.c_str(), kind);
  print_faults(findings, console);
  print_lost(findings, dry_run, console);
  print_kept(findings, dry_run, console);
  // A damaged area gets its faults, losses and kept messages printed either way; outside a dry run
  // the empty result sends the caller on to the repair.
  if (!dry_run) return std::nullopt;
  console.write("  Nothing was changed (dry run).\n");
  return RepairResult::damaged;
}

// The fixed result lets a caller print and return in one statement, as unfinished_replacement()
// does.
RepairResult cannot(const char* verb, const arealist::AreaEntry& entry, const std::string& why,
                    platform::TextOut& console) {
  console.print("%s: can't %s the %s: %s.\n", entry.full_path.c_str(), verb, kind_name(entry.library_type),
                why.c_str());
  return RepairResult::failed;
}

}  // namespace zavik::repair
