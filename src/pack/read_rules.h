// The husky read rules of an area ("-killRead", "-keepUnread") and the read flag they
// go by.
#pragma once

#include "msgbase/msgbase.h"

namespace zavik::pack {

// Whether the addressee has read the message: the received bit (0x0004) of a Squish or
// folder header's attributes, the read bit (0x00000008) of a JAM header's. Taken from
// the header as the base gave it: a JAM message's fixed header, a folder message's own
// header, else the Squish layout.
bool is_read(const msgbase::MessageHeader& header);

// What an area's rules make of one message.
enum class Verdict {
  dropped,    // too old, or read in an area with -killRead
  kept,       // unread in an area with -keepUnread: kept whatever its age and the count
  counted,    // kept unless the count limit drops it
};

// The verdict on a message: `read` is its read flag, `young` whether it passes the age
// test.
inline Verdict judge(bool kill_read, bool keep_unread, bool read, bool young) {
  if (kill_read && read) return Verdict::dropped;
  if (keep_unread && !read) return Verdict::kept;
  return young ? Verdict::counted : Verdict::dropped;
}

}  // namespace zavik::pack
