// The walk over a folder area: its message files (one per number, each at least its
// 190-byte header) and its lastread file (whole 2-byte records), and the plan of what a
// repair moves aside, renumbers or cuts. Every step is one rename, so that the folder
// holds each message once at every point of the repair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/base_files.h"
#include "platform/status.h"
#include "repair/findings.h"

namespace zavik::repair {

struct FolderStep {
  enum Kind { aside, renumber } kind = aside;
  std::string name;  // in the folder
  std::string to;    // renumber: the free name it takes
};

struct FolderPlan {
  Findings findings;
  std::vector<FolderStep> steps;
  // The lastread file cut to its whole records (empty: it stays as it is), and a second
  // spelling of it that goes aside.
  std::string lastread;
  uint64_t lastread_whole = 0;
  std::string second_lastread;
};

// Walks the folder area of `files` (a folder kind); `echo`: its 1.msg keeps the high-water
// mark. Fails when the folder cannot be listed or a file looked at.
platform::Status walk_folder(const msgbase::BaseFiles& files, bool echo, FolderPlan* plan);

}  // namespace zavik::repair
