// The builder of folder-area message files.
#include "support/msg_fixture.h"

#include "support/temp_dir.h"

namespace zavik::testing {

std::string msg_header_bytes(const FixtureMsgFile& m) {
  // Zero filling first leaves unset bytes NUL, and the fixed size lets the text start at byte 190.
  std::string h(190, '\0');
  put_text(h, 0, 36, m.from);
  put_text(h, 36, 36, m.to);
  put_text(h, 72, 72, m.subject);
  put_text(h, 144, 20, m.date_text);
  put16(h, 164, m.times_read);
  put16(h, 166, m.dest_node);
  put16(h, 168, m.orig_node);
  put16(h, 170, m.cost);
  put16(h, 172, m.orig_net);
  put16(h, 174, m.dest_net);
  // Either branch fills the same bytes 176 to 183, so the later fields keep their offsets; raw
  // word 3 lands at 182.
  if (m.raw_stamp_words) {
    for (size_t i = 0; i < 4; ++i) put16(h, 176 + 2 * i, (*m.raw_stamp_words)[i]);
  } else {
    put16(h, 176, m.written.date);
    put16(h, 178, m.written.time);
    put16(h, 180, m.arrived.date);
    put16(h, 182, m.arrived.time);
  }
  put16(h, 184, m.reply_to);
  put16(h, 186, m.attributes);
  put16(h, 188, m.next_reply);
  return h;
}

// No length is stored: the text is whatever follows the header, without an added terminator.
std::string msg_file_bytes(const FixtureMsgFile& m) { return msg_header_bytes(m) + m.text; }

void write_msg_file(const std::string& path, const FixtureMsgFile& m) { write_file(path, msg_file_bytes(m)); }

}  // namespace zavik::testing
