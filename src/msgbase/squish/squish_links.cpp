// Renumbering the reply links of a new Squish base before it is closed: its frames are
// on disk already, so the headers that carry links are read back in frame order through
// the read window (their frame offsets from the index file, through a window of its
// own), and a header is written back only where one of its links changes.
#include <cstring>

#include "msgbase/le_bytes.h"
#include "msgbase/reply_links.h"
#include "msgbase/squish/squish_base.h"

namespace zavik::msgbase {

using namespace squish;

int SquishBase::renumber_links(const NumberMap& map) {
  if (closed_ || !writable_ || pending_.ticket != 0) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  if (first_linked_ == 0) return 0;  // no message carries a link
  if (!writer_.flush() || !index_writer_.flush()) return io_error();

  constexpr size_t kLinksSize = kLinksEnd - kReplyTo;
  for (uint64_t id = first_linked_; id <= last_linked_; ++id) {
    // A new base numbers its messages 1, 2, 3 ... in index order; its index records are
    // in P.sqi already, read back through a window of their own.
    const uint64_t position = id - 1;
    if (position >= index_records_) return fail(ERR_BAD_ARGUMENT);
    uint8_t record[kIndexRecordSize];
    size_t got = 0;
    if (!index_window_.read(index_file_, position * kIndexRecordSize, record, sizeof record, &got) ||
        got != sizeof record) {
      return io_error();
    }
    if (load32(record + 4) != id) return fail(ERR_BAD_ARGUMENT);
    const uint64_t at = uint64_t(load32(record)) + kFrameHeaderSize + kReplyTo;

    uint8_t links[kLinksSize];
    if (!window_.read(data_, at, links, sizeof links, &got) || got != sizeof links) return io_error();
    uint8_t renumbered[kLinksSize];
    store32(renumbered, renumbered_link(map, load32(links)));
    std::memcpy(renumbered + (kReplies - kReplyTo), links + (kReplies - kReplyTo), 4 * kReplySlots);
    renumber_link_slots(map, renumbered + (kReplies - kReplyTo), kReplySlots);
    if (std::memcmp(links, renumbered, sizeof links) != 0 && !data_.write_at(at, renumbered, sizeof renumbered)) {
      return io_error();
    }
  }
  return 0;
}

}  // namespace zavik::msgbase
