// The message files and the lastread file of a folder area, and what a repair must do
// with those that no program can read as they are.
#include "repair/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "msgbase/folder/folder_scan.h"
#include "msgbase/msgbase.h"
#include "platform/file_ops.h"
#include "repair/damaged_file.h"

namespace zavik::repair {

namespace {

const char* const kFiles = "the message files";

struct MessageFile {
  std::string name;
  uint8_t spelling = 0;
  struct stat info {};
};


// The name of message `number` in a spelling.
std::string message_name(uint32_t number, uint8_t spelling) {
  char name[msgbase::kMessageNameSize];
  msgbase::format_message_name(number, spelling, name);
  return name;
}

}  // namespace

platform::Status walk_folder(const msgbase::BaseFiles& files, bool echo, FolderPlan* plan) {
  *plan = FolderPlan();
  Findings& findings = plan->findings;
  const std::string& folder = files.data().path;
  if (!files.listed()) return platform::Status::error(EIO, "list the folder " + folder);

  std::map<uint32_t, std::vector<MessageFile>> by_number;
  uint32_t highest = 0;
  for (const msgbase::BaseFiles::FolderName& listed : files.folder_names()) {
    uint32_t number = 0;
    uint8_t spelling = 0;
    if (listed.name.size() >= msgbase::kMessageNameSize ||
        !msgbase::parse_message_name(listed.name.c_str(), &number, &spelling)) {
      continue;
    }
    // A new number lies above every message name the folder holds, of any kind of file.
    highest = std::max(highest, number);
    if (!listed.regular) continue;
    MessageFile file{listed.name, spelling, {}};
    if (::lstat(platform::join_path(folder, listed.name).c_str(), &file.info) != 0) {
      return platform::Status::error(errno, "look at " + platform::join_path(folder, listed.name));
    }
    if (uint64_t(file.info.st_size) < msgbase::MessageHeader::kFolderSize) {
      findings.fault(kFiles, listed.name + " is " + std::to_string(file.info.st_size) +
                                 " bytes, shorter than a message header");
      if (!(echo && number == 1)) findings.lose(number, listed.name, "it is shorter than a message header");
      plan->steps.push_back({FolderStep::aside, listed.name, ""});
      continue;
    }
    by_number[number].push_back(file);
  }

  // Two files of one number: the one spelt as most message files of the folder are keeps
  // it (the program that wrote the folder wrote that one; on a tie the name in lower
  // case), a copy of the same bytes goes aside, another message gets a number after the
  // highest. The rule reads the names alone, so that a repair run again decides alike.
  std::map<uint8_t, size_t> spellings;
  for (const auto& [number, group] : by_number) {
    for (const MessageFile& file : group) ++spellings[file.spelling];
  }
  const auto keeps_before = [&](const MessageFile& a, const MessageFile& b) {
    if (spellings[a.spelling] != spellings[b.spelling]) return spellings[a.spelling] > spellings[b.spelling];
    return a.spelling < b.spelling;
  };
  std::vector<std::pair<uint32_t, const MessageFile*>> renumber;
  for (auto& [number, group] : by_number) {
    std::sort(group.begin(), group.end(), keeps_before);
    for (size_t i = 1; i < group.size(); ++i) {
      findings.fault(kFiles, group[0].name + " and " + group[i].name + " are two files of message " +
                                 std::to_string(number));
      if (same_bytes(platform::join_path(folder, group[0].name), platform::join_path(folder, group[i].name))) {
        plan->steps.push_back({FolderStep::aside, group[i].name, ""});
      } else if (echo && number == 1) {
        plan->steps.push_back({FolderStep::aside, group[i].name, ""});  // a second high-water store
      } else {
        renumber.emplace_back(number, &group[i]);
      }
    }
  }
  for (const auto& [number, file] : renumber) {
    if (highest == UINT32_MAX) {
      findings.lose(number, file->name, "no number is left for it above the highest");
      plan->steps.push_back({FolderStep::aside, file->name, ""});
      continue;
    }
    ++highest;
    plan->steps.push_back({FolderStep::renumber, file->name, message_name(highest, file->spelling)});
    ++findings.renumbered;
  }

  // What the folder then holds.
  uint32_t lowest = 0;
  uint64_t kept = 0;
  for (const auto& [number, group] : by_number) {
    if (echo && number == 1) continue;
    if (lowest == 0) lowest = number;
    ++kept;
  }
  findings.kept = kept + findings.renumbered;
  findings.lowest = lowest;
  findings.highest = findings.kept == 0 ? 0 : highest;

  // The lastread file: whole records, and one spelling of its name.
  if (files.clashing()) {
    findings.fault("the lastread file", files.lastread().path + " and " + files.clash() + " are two lastread files");
    plan->second_lastread = files.clash();
  }
  DamagedFile lastread;
  if (platform::Status opened = lastread.open(files.lastread().path); !opened) return opened;
  const size_t record = files.lastread_record_size();
  if (lastread.present() && record > 0 && lastread.size() % record != 0) {
    findings.fault("the lastread file", files.lastread().path + " is " + std::to_string(lastread.size()) +
                                            " bytes, no whole number of " + std::to_string(record) + "-byte records");
    plan->lastread = files.lastread().path;
    plan->lastread_whole = lastread.size() - lastread.size() % record;
  }
  return platform::Status::ok();
}

}  // namespace zavik::repair
