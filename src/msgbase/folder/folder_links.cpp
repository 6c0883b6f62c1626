// Renumbering the reply links of a new folder area before it is closed: the reply-to
// word (184) and the next-reply word (188) of each message file written with a link.
// The store of an echo folder's high-water mark, 1.msg, is no message and never in range.
#include <algorithm>
#include <fcntl.h>

#include "msgbase/folder/folder_base.h"
#include "msgbase/le_bytes.h"
#include "msgbase/reply_links.h"
#include "platform/file.h"

namespace zavik::msgbase {

int FolderBase::renumber_links(const NumberMap& map) {
  if (closed_ || !writable_ || pending_.ticket != 0) return fail(ERR_BAD_ARGUMENT);
  if (first_linked_ == 0) return 0;  // no message carries a link

  auto entry = std::lower_bound(entries_.begin(), entries_.end(), first_linked_,
                                [](const FolderEntry& e, uint32_t wanted) { return e.number < wanted; });
  for (; entry != entries_.end() && entry->number <= last_linked_; ++entry) {
    char name[kMessageNameSize];
    format_message_name(entry->number, entry->spelling, name);
    UniqueFd file(::openat(folder_.get(), name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open()) return fail(ERR_IO);
    // Reply-to, attributes, next reply: six bytes from 184.
    uint8_t words[folder::kHeaderSize - folder::kReplyTo];
    if (pread_full(file.get(), folder::kReplyTo, words, sizeof words) != int64_t(sizeof words)) return fail(ERR_IO);
    for (size_t field : {folder::kReplyTo, folder::kNextReply}) {
      uint8_t* word = words + (field - folder::kReplyTo);
      const uint16_t link = load16(word);
      const uint16_t renumbered = renumbered_link16(map, link);
      if (renumbered == link) continue;
      store16(word, renumbered);
      if (!platform::pwrite_all(file.get(), field, word, 2)) return fail(ERR_IO);
    }
  }
  return 0;
}

}  // namespace zavik::msgbase
