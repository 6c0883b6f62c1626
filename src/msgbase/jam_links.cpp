// Renumbering the reply links of a new JAM base before it is closed: its headers are on
// disk already, read back in order through the read window, and a header is written back
// only where one of its three links changes. A link into a chain of replies that named a
// dropped reply is carried along the chain in the source to the next survivor.
#include <cstring>

#include "msgbase/jam_base.h"
#include "msgbase/le_bytes.h"
#include "msgbase/reply_links.h"

namespace zavik::msgbase {

using namespace jam;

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
  header_window_ = ReadWindow();  // nothing read before may stand for the file now

  constexpr size_t kLinksSize = kNextReply + 4 - kReplyTo;
  for (uint64_t number = first_linked_; number <= last_linked_; ++number) {
    const uint64_t at = uint64_t(index_.offset(size_t(number - 1))) + kReplyTo;
    uint8_t links[kLinksSize];
    size_t got = 0;
    if (!header_window_.read(header_file_, at, links, sizeof links, &got) || got != sizeof links) return io_error();
    uint8_t renumbered[kLinksSize];
    store32(renumbered, renumbered_link(map, load32(links)));
    store32(renumbered + (kFirstReply - kReplyTo), source.surviving_reply(map, load32(links + (kFirstReply - kReplyTo))));
    store32(renumbered + (kNextReply - kReplyTo), source.surviving_reply(map, load32(links + (kNextReply - kReplyTo))));
    if (std::memcmp(links, renumbered, sizeof links) != 0 && !header_file_.write_at(at, renumbered, sizeof renumbered)) {
      return io_error();
    }
  }
  return 0;
}

}  // namespace zavik::msgbase
