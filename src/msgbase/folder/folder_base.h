// One open folder area: the folder P with one N.msg file per message. An existing area
// is scanned once at open and read only; a new one gets new files, each created with
// O_EXCL and written whole through one write buffer. The area handle and its message
// handles share it, so that a message outliving its area finds it closed.
//
// In an echo folder (0x81), 1.msg is no message but the store of the high-water mark,
// and new messages are numbered from 2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/base_errors.h"
#include "msgbase/basic_message.h"
#include "msgbase/fd_io.h"
#include "msgbase/folder/folder_header.h"
#include "msgbase/folder/folder_scan.h"
#include "msgbase/kludge_lines.h"
#include "msgbase/message_tickets.h"
#include "msgbase/msgbase.h"
#include "msgbase/write_buffer.h"

namespace zavik::msgbase {

class FolderBase : public BaseErrors {
 public:
  static constexpr size_t kWriteBufferSize = 64 * 1024;

  // Gives ERR_NONE and the area, or the error code of the failure.
  static uint16_t open(const BaseFiles& files, OpenMode mode, bool echo, const LibrarySettings& settings,
                       std::shared_ptr<FolderBase>* base);

  FolderBase() = default;
  FolderBase(const FolderBase&) = delete;
  FolderBase& operator=(const FolderBase&) = delete;
  ~FolderBase() { close(); }

  // Each int result is 0 on success, or -1 with last_error() set.
  int close();
  uint32_t high_message() const { return entries_.empty() ? 0 : entries_.back().number; }
  uint32_t high_water();
  int set_high_water(uint32_t mark);

  // Reading an existing area: opens message `number` and reads its header. False, with
  // last_error() set, for a gap or an unreadable file.
  bool open_message(uint32_t number, UniqueFd* file, uint8_t* header);
  uint16_t zone() const { return zone_; }
  // Whether a pack in place that keeps every message would change no file (see
  // Area::in_packed_form): a walk from message 1 opened every number to the highest in
  // ascending order, and no reply link names a number above it. An echo folder, whose
  // 1.msg is no message, never is.
  bool in_packed_form() const { return !echo_ && !writable_ && links_stay_ && walk_next_ == uint64_t(high_message()) + 1; }
  // With in_packed_form: every message file the walk opened was a regular file that its
  // owner may write, as a pack in place needs of the files it renames or rewrites.
  bool files_writable() const { return in_packed_form() && files_writable_; }

  // Writing a new area. start_message creates the file of the one new message and gives
  // a ticket for it (0 on a failure); the other calls take it.
  uint64_t start_message();
  // A new area names its files as every file of `source` is named, when they all spell
  // the extension alike (all N.MSG); otherwise, and by default, N.msg.
  int copy_spelling(const FolderBase& source);
  int begin_message(uint64_t ticket, const MessageHeader& header, uint32_t control_length, uint64_t text_length);
  int append(uint64_t ticket, bool control, const char* bytes, size_t length);
  int finish_message(uint64_t ticket);

  // A new area, every message finished: rewrites the reply-to and next-reply words of
  // its messages by `map`. Only the files from the lowest to the highest number written
  // with a link are opened, and a file is written only where a word changes.
  int renumber_links(const NumberMap& map);

 private:
  struct Pending {
    uint64_t ticket = 0;  // 0: no new message is open
    bool begun = false;
    bool has_links = false;
    uint32_t number = 0;
    UniqueFd file;
    WriteProgress progress;
    KludgeLines kludges;
  };

  const FolderEntry* find(uint32_t number) const;
  // Opens message `entry` and reads its header: ERR_NONE, or the error of open_message.
  uint16_t read_message(const FolderEntry& entry, UniqueFd* file, uint8_t* header) const;
  int finish_pending();
  int drop_pending(uint16_t error);

  UniqueFd folder_;
  std::vector<FolderEntry> entries_;
  uint16_t zone_ = 0;
  bool echo_ = false;
  bool writable_ = false;
  uint8_t new_spelling_ = 0;  // of the files a new area creates
  bool closed_ = false;
  uint64_t walk_next_ = 1;  // the number a walk in ascending order reads next; 0: none
  bool links_stay_ = true;  // every link the walk read names a message of the area, or is 0
  bool files_writable_ = true;  // every file the walk opened is a regular file its owner may write
  // Messages are read without touching their access time (O_NOATIME) until the system
  // refuses that for one (a file the caller does not own).
  mutable bool without_atime_ = true;

  WriteBuffer writer_;
  Pending pending_;
  MessageTickets tickets_;
  // The lowest and highest number of a message written with a nonzero link; 0: none.
  uint32_t first_linked_ = 0;
  uint32_t last_linked_ = 0;
};

// The text length of an open message file, from its size: ERR_NONE; ERR_BAD_MESSAGE when
// it is no regular file or shorter than a header; ERR_IO.
uint16_t text_length_of(int fd, uint64_t* text_length);

}  // namespace zavik::msgbase
