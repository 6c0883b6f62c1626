// Renumbering the reply links of a new JAM base before it is closed: its headers are on
// disk already, in ascending order. They are read back a window at a time, the three
// links of each header in the window renumbered in memory, and the window written back
// from its first to its last changed byte, so that a base of any size costs a few large
// reads and writes instead of one per header. A link into a chain of replies that named
// a dropped reply is carried along the chain in the source to the next survivor.
#include <cstring>
#include <memory>
#include <new>

#include "msgbase/jam/jam_base.h"
#include "msgbase/le_bytes.h"
#include "msgbase/reply_links.h"

namespace zavik::msgbase {

using namespace jam;

namespace {

constexpr size_t kLinksSize = kNextReply + 4 - kReplyTo;
constexpr size_t kLinkWindow = 1 << 20;

}  // namespace

uint32_t JamBase::surviving_reply(const NumberMap& map, uint32_t link) {
  const uint32_t base_number = load32(base_header_.data() + kBaseNumber);
  // A chain that runs in a circle ends after as many steps as there are messages.
  for (uint64_t steps = 0; link != 0 && steps <= index_.count(); ++steps) {
    if (const uint32_t renumbered = map.new_number(link); renumbered != 0) return renumbered;
    // The dropped reply's own next reply, when its header can still be read.
    if (link < base_number || uint64_t(link - base_number) >= index_.count()) return 0;
    const size_t position = link - base_number;
    if (index_.is_gap(position)) return 0;
    uint8_t fixed[kFixedSize];
    if (read_fixed(index_.offset(position), fixed) != Walk::sound) return 0;
    link = load32(fixed + kNextReply);
  }
  return 0;
}

int JamBase::renumber_links(const NumberMap& map, JamBase& source) {
  if (closed_ || !writable_ || pending_.ticket != 0) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  if (source.closed_ || source.writable_) return fail(ERR_BAD_ARGUMENT);
  if (first_linked_ == 0) return 0;  // no message carries a link
  if (!header_writer_.flush()) return io_error();
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kLinkWindow]);
  if (!window) return fail(ERR_NOMEM);

  const size_t last = last_linked_;  // positions first_linked_ - 1 to last_linked_ - 1
  for (size_t position = first_linked_ - 1; position < last;) {
    // The headers whose links lie within one window from this one's.
    const uint64_t start = uint64_t(index_.offset(position)) + kReplyTo;
    size_t end = position + 1;
    while (end < last && uint64_t(index_.offset(end)) + kReplyTo >= start &&
           uint64_t(index_.offset(end)) + kReplyTo + kLinksSize - start <= kLinkWindow) {
      ++end;
    }
    const size_t span = size_t(uint64_t(index_.offset(end - 1)) + kReplyTo + kLinksSize - start);
    size_t got = 0;
    if (!header_file_.read_at(start, window.get(), span, &got) || got != span) return io_error();

    size_t first_changed = span;
    size_t last_changed = 0;
    for (size_t i = position; i < end; ++i) {
      const size_t at = size_t(uint64_t(index_.offset(i)) + kReplyTo - start);
      uint8_t* links = window.get() + at;
      uint8_t renumbered[kLinksSize];
      store32(renumbered, renumbered_link(map, load32(links)));
      store32(renumbered + (kFirstReply - kReplyTo),
              source.surviving_reply(map, load32(links + (kFirstReply - kReplyTo))));
      store32(renumbered + (kNextReply - kReplyTo),
              source.surviving_reply(map, load32(links + (kNextReply - kReplyTo))));
      if (std::memcmp(links, renumbered, kLinksSize) == 0) continue;
      std::memcpy(links, renumbered, kLinksSize);
      if (at < first_changed) first_changed = at;
      if (at + kLinksSize > last_changed) last_changed = at + kLinksSize;
    }
    if (first_changed < last_changed &&
        !header_file_.write_at(start + first_changed, window.get() + first_changed, last_changed - first_changed)) {
      return io_error();
    }
    position = end;
  }
  return 0;
}

}  // namespace zavik::msgbase
