// What the walk over one base found: the faults of its structures, the messages that the
// rebuilt base cannot keep and why, and what it keeps. The report is printed from this,
// and "sound" means that no fault was found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavik::repair {

// One fault of a structure: which one ("the index", "the message chain") and what is
// wrong, with the place ("record 12 names offset 4660, where no frame begins").
struct Fault {
  std::string structure;
  std::string what;
};

// A message the damaged base shows that the rebuilt base does not hold.
struct LostMessage {
  uint32_t number = 0;  // 0 when the damaged base no longer shows it
  std::string place;    // "the frame at 4660", "the header at 2048", "7.msg"
  std::string why;
};

struct Findings {
  std::vector<Fault> faults;
  std::vector<LostMessage> lost;
  uint64_t kept = 0;        // the messages the base holds, or its rebuilt copy will
  uint64_t renumbered = 0;  // of them, those given a number after the highest
  uint32_t lowest = 0;      // their lowest and highest number, 0 when none is kept
  uint32_t highest = 0;

  bool sound() const { return faults.empty(); }
  void fault(std::string structure, std::string what) { faults.push_back({std::move(structure), std::move(what)}); }
  void lose(uint32_t number, std::string place, std::string why) {
    lost.push_back({number, std::move(place), std::move(why)});
  }
};

}  // namespace zavik::repair
