// The report lines of one base.
#include "repair/report.h"

#include <map>

namespace zavik::repair {

namespace {

// Only a count of exactly 1 takes `one`, so zero reads as "0 messages".
std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void print_faults(const Findings& findings, platform::TextOut& console) {
  // Each structure in the order its first fault was found.
  std::vector<std::string> order;
  // Holds pointers into `findings.faults`, which stays unchanged while this runs. The map sorts by
  // name, so `order` is what keeps the order of discovery.
  std::map<std::string, std::vector<const Fault*>> by_structure;
  for (const Fault& fault : findings.faults) {
    std::vector<const Fault*>& faults = by_structure[fault.structure];
    // The list is empty only at the structure's first fault, so its name enters `order` once.
    if (faults.empty()) order.push_back(fault.structure);
    faults.push_back(&fault);
  }
  for (const std::string& structure : order) {
    const std::vector<const Fault*>& faults = by_structure[structure];
    for (size_t i = 0; i < faults.size() && i < kFaultsShown; ++i) {
      console.print("  %s: %s\n", structure.c_str(), faults[i]->what.c_str());
    }
    // With 11 faults of one structure, eight are printed and this line says "3 faults more like
    // these"; with exactly eight it is left out.
    if (faults.size() > kFaultsShown) {
      console.print("  %s: %s more like these\n", structure.c_str(),
                    plural(faults.size() - kFaultsShown, "fault", "faults").c_str());
    }
  }
}

void print_lost(const Findings& findings, bool dry_run, platform::TextOut& console) {
  if (findings.lost.empty()) return;
  const std::string count = plural(findings.lost.size(), "message", "messages");
  console.print(dry_run ? "  A repair would lose %s:\n" : "  Lost %s:\n", count.c_str());
  for (const LostMessage& lost : findings.lost) {
    // A number of 0 marks a message whose number could not be told, so it is never printed as
    // "message 0".
    const std::string number = lost.number == 0 ? "number unknown" : "message " + std::to_string(lost.number);
    console.print("    %s, %s: %s\n", number.c_str(), lost.place.c_str(), lost.why.c_str());
  }
}

void print_kept(const Findings& findings, bool dry_run, platform::TextOut& console) {
  std::string line = (dry_run ? "  A repair would keep " : "  Kept ") +
                     plural(findings.kept, "message", "messages");
  // With nothing kept, the range and the renumbering are left out and the line reads "Kept 0
  // messages."
  if (findings.kept > 0) {
    line += findings.lowest == findings.highest ? " (number " + std::to_string(findings.lowest)
                                                : " (numbers " + std::to_string(findings.lowest) + " to " +
                                                      std::to_string(findings.highest);
    // Goes inside the parenthesis opened with the range, which is closed only after it.
    if (findings.renumbered > 0) {
      line += "; " + std::to_string(findings.renumbered) + (dry_run ? " would be" : "") +
              (findings.renumbered == 1 ? " given a new number" : " given new numbers") + " after the highest";
    }
    line += ")";
  }
  console.write(line + ".\n");
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, so one name stands alone and an empty
    // list gives an empty string.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace zavik::repair
