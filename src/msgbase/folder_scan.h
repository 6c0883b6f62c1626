// The message files of a folder area: names "N.msg" (the extension in any case, N
// decimal from 1, without leading zeros), regular files only, listed by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/base_files.h"

namespace zavik::msgbase {

struct FolderEntry {
  uint32_t number = 0;
  uint8_t spelling = 0;  // bit i set: letter i of "msg" is upper case in the file name
};

// Room for "4294967295.MSG" and its NUL.
inline constexpr size_t kMessageNameSize = 16;

// True when `name` names a message file; gives its number and spelling.
bool parse_message_name(const char* name, uint32_t* number, uint8_t* spelling);
// Writes the file name of a message into `name` (kMessageNameSize bytes).
void format_message_name(uint32_t number, uint8_t spelling, char* name);

// The spelling of the files that a packed copy of an area with these files gets: the one
// they all share (all N.MSG stay N.MSG), otherwise lower case (N.msg).
uint8_t common_spelling(const std::vector<FolderEntry>& entries);

// Lists the message files of the folder open at `folder_fd`, in ascending number order.
// ERR_NONE; ERR_DAMAGED when two files claim one number (1.msg and 1.MSG), since a pack
// would keep only one of them; ERR_NOMEM or ERR_IO.
uint16_t scan_folder(int folder_fd, std::vector<FolderEntry>* entries);

// The same from names listed already: the regular files among `names` that name messages.
uint16_t entries_of(const std::vector<BaseFiles::FolderName>& names, std::vector<FolderEntry>* entries);

}  // namespace zavik::msgbase
