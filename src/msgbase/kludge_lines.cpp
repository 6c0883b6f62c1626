// Conversion of a control block into kludge lines.
#include "msgbase/kludge_lines.h"

namespace zavik::msgbase {

// Splits a control block at each byte 1 and stops for good at the first NUL. The flags last
// between calls, so a kludge may span pieces, and finish must follow the last add.
bool KludgeLines::write(const char* bytes, size_t length, WriteBuffer& out) {
  // An empty run must leave ended_ as the last real byte set it.
  if (length == 0) return true;
  ended_ = bytes[length - 1] == '\r';
  return out.append(bytes, length);
}

bool KludgeLines::end_line(WriteBuffer& out) {
  if (!in_line_ || ended_) return true;
  return write("\r", 1, out);
}

bool KludgeLines::add(const char* control, size_t length, WriteBuffer& out) {
  size_t run = 0;  // start of the bytes not yet written
  for (size_t i = 0; i < length && !padding_; ++i) {
    if (control[i] != '\1' && control[i] != '\0') continue;
    if (!write(control + run, i - run, out)) return false;
    run = i + 1;
    if (control[i] == '\0') {
      padding_ = true;
    } else {
      // The line before is ended first: kludges AB and CD come out as AB, carriage return, CD,
      // each led by its byte 1.
      if (!end_line(out) || !write("\1", 1, out)) return false;
      in_line_ = true;
    }
  }
  if (padding_) return true;
  return write(control + run, length - run, out);
}

bool KludgeLines::finish(WriteBuffer& out) { return end_line(out); }

}  // namespace zavik::msgbase
