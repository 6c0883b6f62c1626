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

// The file that keeps the number of a doubled one: the one written first (the later one
// was made by a program that did not see it), then the name in lower case.
bool keeps_before(const MessageFile& a, const MessageFile& b) {
  if (a.info.st_mtim.tv_sec != b.info.st_mtim.tv_sec) return a.info.st_mtim.tv_sec < b.info.st_mtim.tv_sec;
  if (a.info.st_mtim.tv_nsec != b.info.st_mtim.tv_nsec) return a.info.st_mtim.tv_nsec < b.info.st_mtim.tv_nsec;
  return a.spelling < b.spelling;
}

bool same_bytes(const std::string& a, const std::string& b) {
  DamagedFile left, right;
  if (!left.open(a) || !right.open(b) || left.size() != right.size()) return false;
  std::vector<char> x(64 * 1024), y(64 * 1024);
  for (uint64_t done = 0; done < left.size();) {
    const size_t piece = size_t(std::min<uint64_t>(x.size(), left.size() - done));
    if (!left.read(done, x.data(), piece) || !right.read(done, y.data(), piece) ||
        !std::equal(x.begin(), x.begin() + long(piece), y.begin())) {
      return false;
    }
    done += piece;
  }
  return true;
}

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

  // Two files of one number: the one kept under it, a copy of the same bytes moved aside,
  // another message given a number after the highest.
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
