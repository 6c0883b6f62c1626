// The one scan of a folder area at open.
#include "msgbase/folder_scan.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

// Returns false at the first character that does not fit, so it never reads past the terminating
// NUL, and writes the two results only on success. "12.MsG" gives number 12 and spelling 5 (bits 0
// and 2).
bool parse_message_name(const char* name, uint32_t* number, uint8_t* spelling) {
  if (name[0] < '1' || name[0] > '9') return false;  // no leading zeros, no number 0
  uint64_t value = 0;
  size_t i = 0;
  for (; name[i] >= '0' && name[i] <= '9'; ++i) {
    value = value * 10 + uint64_t(name[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow: 4294967295 passes, 4294967296
    // is refused.
    if (value > UINT32_MAX) return false;
  }
  if (name[i] != '.') return false;
  static constexpr char kLower[] = "msg";
  uint8_t upper = 0;
  for (size_t letter = 0; letter < 3; ++letter) {
    const char c = name[i + 1 + letter];
    if (c == kLower[letter] - ('a' - 'A')) {
      upper = uint8_t(upper | 1u << letter);
    } else if (c != kLower[letter]) {
      return false;
    }
  }
  // Refuses anything after the extension, such as "1.msg~".
  if (name[i + 4] != '\0') return false;
  *number = uint32_t(value);
  *spelling = upper;
  return true;
}

bool is_message_file_name(const std::string& name) {
  uint32_t number = 0;
  uint8_t spelling = 0;
  return name.size() < kMessageNameSize && parse_message_name(name.c_str(), &number, &spelling);
}

// The inverse of parse_message_name: 12 with spelling 5 gives "12.MsG". The digits come out lowest
// first and are then copied in reverse; ten hold the largest 32-bit number.
void format_message_name(uint32_t number, uint8_t spelling, char* name) {
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = char('0' + number % 10);
    number /= 10;
  } while (number != 0);
  size_t at = 0;
  while (count > 0) name[at++] = digits[--count];
  name[at++] = '.';
  static constexpr char kLower[] = "msg";
  for (size_t letter = 0; letter < 3; ++letter) {
    name[at++] = (spelling & 1u << letter) != 0 ? char(kLower[letter] - ('a' - 'A')) : kLower[letter];
  }
  name[at] = '\0';
}

// One file that differs from the first is enough for 0, all lower case; so is an empty list.
uint8_t common_spelling(const std::vector<FolderEntry>& entries) {
  for (const FolderEntry& entry : entries) {
    if (entry.spelling != entries.front().spelling) return 0;
  }
  return entries.empty() ? 0 : entries.front().spelling;
}

namespace {

// In number order; two files that claim one number are damage.
uint16_t sorted_entries(std::vector<FolderEntry>* entries) {
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.number < b.number; });
  // Sorting has put equal numbers side by side, so comparing neighbours finds every duplicate.
  auto twin = std::adjacent_find(entries->begin(), entries->end(),
                                 [](const FolderEntry& a, const FolderEntry& b) { return a.number == b.number; });
  return twin == entries->end() ? ERR_NONE : ERR_DAMAGED;
}

}  // namespace

// Names that do not fit are skipped, not reported as errors. After a failure the list may be
// partly or wholly filled, so only ERR_NONE makes it usable.
uint16_t entries_of(const std::vector<BaseFiles::FolderName>& names, std::vector<FolderEntry>* entries) {
  entries->clear();
  try {
    for (const BaseFiles::FolderName& listed : names) {
      FolderEntry found;
      if (!listed.regular || listed.name.size() >= kMessageNameSize ||
          !parse_message_name(listed.name.c_str(), &found.number, &found.spelling)) {
        continue;
      }
      entries->push_back(found);
    }
  } catch (const std::bad_alloc&) {
    return ERR_NOMEM;
  }
  return sorted_entries(entries);
}

uint16_t scan_folder(int folder_fd, std::vector<FolderEntry>* entries) {
  entries->clear();
  // A descriptor of its own, so that the listing starts at the beginning.
  int list_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return ERR_IO;
  // On success the stream owns list_fd and closedir closes it; on failure the descriptor is still
  // ours to close.
  DIR* folder = ::fdopendir(list_fd);
  if (folder == nullptr) {
    ::close(list_fd);
    return ERR_IO;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, ::closedir);
  try {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is cleared in each round because the calls below may set it.
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (entry == nullptr) {
        if (errno != 0) return ERR_IO;
        break;
      }
      FolderEntry found;
      // The name is tested before the type, so that only files named like messages can cost a
      // stat.
      if (!parse_message_name(entry->d_name, &found.number, &found.spelling)) continue;
      // Regular files only: no links, folders, devices or FIFOs.
      if (entry->d_type != DT_REG) {
        struct stat info {};
        // Some file systems report no type, and only then is the file asked itself, without
        // following a link. A file that fails the stat, for instance because it has just been
        // removed, is skipped.
        if (entry->d_type != DT_UNKNOWN ||
            ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
          continue;
        }
      }
      entries->push_back(found);
    }
  } catch (const std::bad_alloc&) {
    // Growing the list may throw; the exception becomes an error code here, and `closer` still
    // closes the folder.
    return ERR_NOMEM;
  }
  return sorted_entries(entries);
}

}  // namespace zavik::msgbase
